#!/usr/bin/env bash
# Checks that the set-up is complete before any test starts: every package, tool and locale that the
# suite needs is there (scripts/requirements.sh lists them). Names whatever is missing and exits 1,
# so a run stops at once instead of failing twenty minutes later in a test.
#   scripts/check-setup.sh             the Linux builds
#   scripts/check-setup.sh --windows   the Linux builds and the Windows build under Wine
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/requirements.sh"

windows=$(windows_option "$@") || { echo "usage: scripts/check-setup.sh [--windows]" >&2; exit 2; }

packages=("${linux_packages[@]}")
tools=("${linux_tools[@]}")
setup="scripts/setup.sh"
if [ "$windows" = 1 ]; then
  packages+=("${windows_packages[@]}")
  tools+=("${windows_tools[@]}")
  setup="scripts/setup-windows.sh"
fi

problems=()
for p in "${packages[@]}"; do
  package_installed "$p" || problems+=("package $p is not installed")
done
for t in "${tools[@]}"; do
  command -v "$t" >/dev/null || problems+=("command $t is not on the PATH")
done
for name in "${test_locales[@]}"; do
  locale_present "$name" ||
    problems+=("locale $name is missing (make it with: echo '$name ${name#*.}' >> /etc/locale.gen && locale-gen)")
done
# The local brokers' Erlang nodes are named after localhost.
getent hosts localhost >/dev/null || problems+=("the name localhost does not resolve (add \"127.0.0.1 localhost\" to /etc/hosts)")
if [ "$windows" = 1 ] && package_installed wine32:i386 && ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  problems+=("32-bit Wine does not start (setup-windows.sh registers qemu-user for i386 programs where the kernel runs none)")
fi

if [ "${#problems[@]}" -gt 0 ]; then
  echo "check-setup: the set-up is incomplete; run $setup (as root) first:" >&2
  printf '  %s\n' "${problems[@]}" >&2
  exit 1
fi
echo "check-setup: complete (${#packages[@]} packages, ${#tools[@]} commands, ${#test_locales[@]} locales)"

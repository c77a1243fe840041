#!/usr/bin/env bash
# Installs everything the Linux build, the tests and the demo need, from Debian's archive, and makes
# the locales the tests run under.
#   scripts/setup.sh             the Linux build, tests and demo
#   scripts/setup.sh --windows   the same and the Windows cross build's packages, in one install
# Everything is installed in one `apt-get install` up front: installing later packages in the middle of
# a run (the 32-bit Wine packages pull libc6:i386 and with it an upgrade of libc6 and locales) would
# change the machine under the tests. Safe to run again: what is already there is left alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/requirements.sh"

windows=$(windows_option "$@") || { echo "usage: scripts/setup.sh [--windows]" >&2; exit 2; }

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
apt_get() { $SUDO apt-get -o DPkg::Lock::Timeout=600 -y -q "$@"; }

packages=("${linux_packages[@]}")
need_update=0
if [ "$windows" = 1 ]; then
  packages+=("${windows_packages[@]}")
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
    need_update=1
  fi
fi

missing=()
for p in "${packages[@]}"; do
  package_installed "$p" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ] || [ "$need_update" = 1 ]; then
  apt_get update
fi
if [ "${#missing[@]}" -gt 0 ]; then
  # Installing rabbitmq-server must not try to start the service (no init system here).
  $SUDO env RUNLEVEL=1 apt-get -o DPkg::Lock::Timeout=600 -y -q install --no-install-recommends "${missing[@]}"
fi

# The locales go into /etc/locale.gen and are built by locale-gen: an upgrade of the locales package
# rebuilds the locale archive from that list, and would drop a locale made with localedef alone.
gen_needed=0
for name in "${test_locales[@]}"; do
  line="$name ${name#*.}"
  if ! grep -qxF "$line" /etc/locale.gen 2>/dev/null; then
    # Uncomment Debian's own line where it has one, else add it.
    if grep -qxF "# $line" /etc/locale.gen 2>/dev/null; then
      $SUDO sed -i "s/^# $line\$/$line/" /etc/locale.gen
    else
      echo "$line" | $SUDO tee -a /etc/locale.gen >/dev/null
    fi
    gen_needed=1
  fi
  locale_present "$name" || gen_needed=1
done
if [ "$gen_needed" = 1 ]; then
  $SUDO locale-gen
fi
echo "setup: done"

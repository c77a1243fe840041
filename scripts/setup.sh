#!/usr/bin/env bash
# Installs everything the Linux build, the tests and the demo need, from Debian's archive.
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  librabbitmq-dev libssl-dev openssl libspdlog-dev libfmt-dev libpugixml-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  rabbitmq-server locales
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  # Installing rabbitmq-server must not try to start the service (no init system here).
  $SUDO env RUNLEVEL=1 apt-get install -y -q --no-install-recommends "${missing[@]}"
fi


# de_DE: a decimal separator of ",", so the tests show that renderings ignore the locale.
# ru_RU, ja_JP: Wine takes the ANSI code page (1251, 932) from the locale (LANG, LC_ALL) only when
# that locale exists; the Windows tests run under both.
for name in de_DE ru_RU ja_JP; do
  if ! locale -a 2>/dev/null | grep -qi "^$name\.utf-\?8\$"; then
    localedef -i "$name" -f UTF-8 "$name.UTF-8"
  fi
done
echo "setup: done"

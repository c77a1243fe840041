#!/usr/bin/env bash
# Installs what the 32-bit Windows cross build and its Wine tests need, from Debian's archive
# (through scripts/setup.sh --windows, with the Linux packages in the same install):
# the MinGW-w64 i686 toolchain, the i386 architecture and Wine (32-bit, plus 64-bit for a native
# wineserver and a 64-bit prefix, where the 32-bit terminal runs as on 64-bit Windows).
# Where the kernel runs no 32-bit programs (ia32 emulation off), 32-bit Wine runs through
# qemu-user instead, registered for i386 programs with binfmt_misc. zip and unzip make and check
# the release package (scripts/package.sh).
# Safe to run again: what is already there is left alone.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# The packages, with the Linux ones, in one install (scripts/setup.sh says why).
bash "$root/scripts/setup.sh" --windows

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
apt_get() { $SUDO apt-get -o DPkg::Lock::Timeout=600 -y -q "$@"; }

# Wine's loader is a 32-bit program; when the kernel cannot start it, let qemu run i386 programs.
binfmt=/proc/sys/fs/binfmt_misc
if [ -e "$binfmt/qemu-i386" ] || ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  # Bookworm's qemu 7.2 spends about a minute of CPU on every start of a Wine process (its search
  # for free guest memory is linear); the backported qemu starts one in about a second.
  if ! grep -rqs "bookworm-backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
    printf '%s\n' "Types: deb" "URIs: http://deb.debian.org/debian" "Suites: bookworm-backports" \
      "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
      $SUDO tee /etc/apt/sources.list.d/qvmt4-backports.sources >/dev/null
    apt_get update
  fi
  if ! dpkg --compare-versions "$(dpkg-query -W -f='${Version}' qemu-user-static 2>/dev/null || echo 0)" ge 1:8; then
    apt_get install --no-install-recommends -t bookworm-backports qemu-user-static
  fi
  [ -e "$binfmt/register" ] || $SUDO mount -t binfmt_misc binfmt_misc "$binfmt"
  # F: the kernel opens the interpreter at registration, so an entry made before an upgrade would
  # keep the old qemu: register it anew each time.
  [ ! -e "$binfmt/qemu-i386" ] || echo -1 | $SUDO tee "$binfmt/qemu-i386" >/dev/null
  # ELF, 32-bit, little endian, executable or shared object, machine i386; F also serves every
  # process whatever its root.
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":qemu-i386:M::$magic:$mask:/usr/bin/qemu-i386-static:F" | $SUDO tee "$binfmt/register" >/dev/null
  /usr/lib/wine/wine --version >/dev/null 2>&1 || { echo "setup-windows: 32-bit Wine cannot start" >&2; exit 1; }
  echo "setup-windows: 32-bit programs run through $(/usr/bin/qemu-i386-static --version | head -n 1)"
fi
# qemu-user-static is a static program with no dependencies, so its install upgrades nothing else.
bash "$root/scripts/check-setup.sh" --windows >/dev/null

echo "setup-windows: done"

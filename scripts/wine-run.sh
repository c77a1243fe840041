#!/usr/bin/env bash
# Runs one Windows program under Wine for the cross build's tests (CMake's emulator).
# WINEPREFIX must name a prefix in a temporary folder (scripts/test-windows.sh makes one);
# without it a per-user one under /tmp is used.
set -euo pipefail
# Wine takes the ANSI code page from the locale, and silently falls back to another one when that
# locale is missing: a test run under a code page must not start under the wrong one.
. "$(dirname "$0")/requirements.sh"
for var in LC_ALL LANG; do
  name=${!var:-}
  [ -n "$name" ] || continue
  if [ "$name" != C ] && [ "$name" != POSIX ] && ! locale_present "$name"; then
    echo "wine-run: the locale $name ($var) is missing, so Wine would run under another code page;" \
      "make it with: echo '$name ${name#*.}' >> /etc/locale.gen && locale-gen (scripts/setup.sh does)" >&2
    exit 1
  fi
  break  # LC_ALL outranks LANG
done
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/qvmt4-wine-$(id -u)}
# No Mono or Gecko (their installers would stall a headless prefix), no menu entries, and no
# debugger on a crash: a crashing test program just fails.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe,winemenubuilder.exe=d}
unset DISPLAY
exec wine "$@"

#!/usr/bin/env bash
# Makes DEST a fresh Wine prefix: a copy of a template made once per Wine version in the cache.
#   scripts/wine-prefix.sh DEST
#   QV_WINDOWS_DEPS_CACHE   cache folder of the template (default /var/cache/qvmt4-windows-deps)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
dest=${1:?usage: scripts/wine-prefix.sh DEST}
cache=${QV_WINDOWS_DEPS_CACHE:-/var/cache/qvmt4-windows-deps}
say() { echo "wine-prefix: $*" >&2; }

wine_key=$({ dpkg-query -W -f='${Version}\n' wine32:i386 wine64; sha256sum scripts/wine-run.sh; } | sha256sum | cut -c1-16)
template="$cache/wineprefix-$wine_key"
mkdir -p "$cache"
# One maker at a time; a second caller waits and then finds the finished template.
exec 9>"$cache/.wineprefix.lock"
flock 9
if [ ! -f "$template/.complete" ]; then
  t=$SECONDS
  rm -rf "$template.partial"
  WINEPREFIX="$template.partial" bash scripts/wine-run.sh wineboot --init </dev/null >&2 || say "wineboot reported a failure"
  # The prefix is written out once its session has ended.
  WINEPREFIX="$template.partial" timeout 600 wineserver --wait || WINEPREFIX="$template.partial" wineserver --kill || true
  if [ ! -f "$template.partial/system.reg" ] || [ ! -d "$template.partial/drive_c/windows/system32" ]; then
    say "making the Wine prefix failed"
    exit 1
  fi
  touch "$template.partial/.complete"
  rm -rf "$template"
  mv "$template.partial" "$template"
  say "template made in $((SECONDS - t)) s"
fi
flock -u 9
rm -rf "$dest"
cp -a "$template" "$dest"
rm -f "$dest/.complete"

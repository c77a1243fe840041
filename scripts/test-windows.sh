#!/usr/bin/env bash
# Builds the 32-bit Windows DLL and the test suite with MinGW-w64 and runs the tests under Wine:
# setup-windows.sh, prepare-windows-deps.sh (cached), the DLL alone of a second build with TLS
# (QV_BROKER_TLS=ON, the local broker's test CA built in), the cross build, ctest (whose suite also runs
# a session through the TLS build's DLL, and the Expert Advisor scenarios in the simulated terminal),
# then the release package (scripts/package.sh from this build) and its check (scripts/check-package.sh).
#   QV_BUILD_ROOT            build folder root (default ./build; these builds go to windows/ and windows-tls/)
#   QV_WINDOWS_DEPS_CACHE    cache of the dependency prefix and of the Wine prefix template
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
start_time=$SECONDS
say() { echo "test-windows: $*"; }
took() { echo "$((SECONDS - $1)) s"; }

bash scripts/setup-windows.sh
cache=${QV_WINDOWS_DEPS_CACHE:-/var/cache/qvmt4-windows-deps}
jobs=${QV_JOBS:-$(nproc)}
dir="${QV_BUILD_ROOT:-$root/build}/windows"
tls_dir="${QV_BUILD_ROOT:-$root/build}/windows-tls"
run_dir=$(mktemp -d /tmp/qvmt4-wine.XXXXXX)
export WINEPREFIX="$run_dir/prefix"

broker_started=0
cleanup() {
  # Only what this run started: its Wine session and its broker.
  [ ! -d "$WINEPREFIX" ] || wineserver --kill >/dev/null 2>&1 || true
  rm -rf "$run_dir"
  if [ "$broker_started" = 1 ]; then bash scripts/broker.sh stop || true; fi
}
trap cleanup EXIT

t=$SECONDS
deps=$(bash scripts/prepare-windows-deps.sh | tail -n 1)
say "dependencies ready in $(took $t): $deps"

# A build folder configured against another dependency prefix keeps that prefix's library paths in its
# cache (find_library, find_package): its configuration starts afresh.
forget_other_prefix() {
  [ -f "$1/CMakeCache.txt" ] || return 0
  if grep -E "^[A-Za-z0-9_]+:(FILE)?PATH=$cache/" "$1/CMakeCache.txt" | grep -vqF "=$deps"; then
    rm -f "$1/CMakeCache.txt"
  fi
}
forget_other_prefix "$tls_dir"
forget_other_prefix "$dir"

t=$SECONDS
tls_files=$(bash scripts/broker.sh certificates | tail -n 1)
cmake -S . -B "$tls_dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" -DQV_WINDOWS_DEPS="$deps" \
  -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=OFF -DQV_BUILD_TESTS=OFF -DQV_BUILD_TOOLS=OFF \
  -DQV_BROKER_TLS=ON -DQV_BROKER_CA_FILE="$tls_files/ca.pem" >/dev/null
cmake --build "$tls_dir" -j"$jobs" --target QvMT4Connector
tls_dll="$tls_dir/connector/QvMT4Connector.dll"
say "TLS build of the DLL in $tls_dir took $(took $t)"

t=$SECONDS
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" -DQV_WINDOWS_DEPS="$deps" \
  -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=OFF -DQV_WINDOWS_TLS_DLL="$tls_dll" >/dev/null
cmake --build "$dir" -j"$jobs"
say "cross build in $dir took $(took $t)"
say "DLL sizes: $(stat -c %s "$dir/connector/QvMT4Connector.dll") bytes, with TLS $(stat -c %s "$tls_dll") bytes"

# This run's Wine prefix is a copy of a template made once per Wine version.
t=$SECONDS
bash scripts/wine-prefix.sh "$WINEPREFIX"
say "Wine prefix ready in $(took $t)"

if [ -f scripts/broker.sh ]; then
  bash scripts/broker.sh status >/dev/null 2>&1 || broker_started=1
  bash scripts/broker.sh start
fi

# The Expert Advisor scenarios' runner is a Linux program (the proxy and the service's side).
t=$SECONDS
QV_EA_RUNNER=$(bash scripts/ea-scenario.sh --build-runner | tail -n 1)
export QV_EA_RUNNER
say "scenario runner $QV_EA_RUNNER ready in $(took $t)"

t=$SECONDS
status=0
ctest --test-dir "$dir" --output-on-failure -j"$jobs" || status=$?
say "tests under Wine took $(took $t)"

# The release package, made from this build's DLL, and its check.
t=$SECONDS
if zip=$(QV_PACKAGE_BUILD="$dir" bash scripts/package.sh | tail -n 1) && bash scripts/check-package.sh "$zip"; then
  say "release package $zip made and checked in $(took $t)"
else
  say "release package FAILED"
  status=1
fi
say "all done in $(took $start_time)"
exit "$status"

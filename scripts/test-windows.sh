#!/usr/bin/env bash
# Builds the Windows DLLs and the test suite with MinGW-w64 and runs the tests under Wine, once for
# the 32-bit DLL of MetaTrader 4 (i686) and once for the 64-bit DLL of MetaTrader 5 (x86_64). For
# each: prepare-windows-deps.sh (cached), the DLL alone of a second build with TLS (QV_BROKER_TLS=ON,
# the local broker's test CA built in), the cross build, ctest (whose suite also runs a session
# through the TLS build's DLL, and the Expert Advisor scenarios in the simulated terminal: MetaTrader
# 4's in the 32-bit build, MetaTrader 5's in the 64-bit one). Then the release package with both DLLs (scripts/package.sh from these builds) and its
# check (scripts/check-package.sh).
#   QV_BUILD_ROOT            build folder root (default ./build; these builds go to windows/, windows-tls/,
#                            windows64/ and windows64-tls/)
#   QV_WINDOWS_DEPS_CACHE    cache of the dependency prefixes and of the Wine prefix template
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
start_time=$SECONDS
say() { echo "test-windows: $*"; }
took() { echo "$((SECONDS - $1)) s"; }

bash scripts/setup-windows.sh
cache=${QV_WINDOWS_DEPS_CACHE:-/var/cache/qvmt4-windows-deps}
jobs=${QV_JOBS:-$(nproc)}
build_root="${QV_BUILD_ROOT:-$root/build}"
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

# A build folder configured against another dependency prefix keeps that prefix's library paths in its
# cache (find_library, find_package): its configuration starts afresh.
forget_other_prefix() {  # build-folder prefix
  [ -f "$1/CMakeCache.txt" ] || return 0
  if grep -E "^[A-Za-z0-9_]+:(FILE)?PATH=$cache/" "$1/CMakeCache.txt" | grep -vqF "=$2"; then
    rm -f "$1/CMakeCache.txt"
  fi
}

# One architecture's builds: its prefix, the TLS build's DLL, the whole cross build (DLL and suite).
build_architecture() {  # arch toolchain-file build-folder
  local arch=$1 toolchain="$root/cmake/$2" dir=$3 tls_dir="$3-tls" t deps tls_files tls_dll
  t=$SECONDS
  deps=$(bash scripts/prepare-windows-deps.sh "$arch" | tail -n 1)
  say "$arch dependencies ready in $(took $t): $deps"
  forget_other_prefix "$tls_dir" "$deps"
  forget_other_prefix "$dir" "$deps"

  t=$SECONDS
  tls_files=$(bash scripts/broker.sh certificates | tail -n 1)
  cmake -S . -B "$tls_dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQV_WINDOWS_DEPS="$deps" \
    -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=OFF -DQV_BUILD_TESTS=OFF -DQV_BUILD_TOOLS=OFF \
    -DQV_BROKER_TLS=ON -DQV_BROKER_CA_FILE="$tls_files/ca.pem" >/dev/null
  cmake --build "$tls_dir" -j"$jobs" --target QvMT4Connector
  tls_dll="$tls_dir/connector/QvMT4Connector.dll"
  say "$arch TLS build of the DLL in $tls_dir took $(took $t)"

  t=$SECONDS
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQV_WINDOWS_DEPS="$deps" \
    -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=OFF -DQV_WINDOWS_TLS_DLL="$tls_dll" >/dev/null
  cmake --build "$dir" -j"$jobs"
  say "$arch cross build in $dir took $(took $t)"
  say "$arch DLL sizes: $(stat -c %s "$dir/connector/QvMT4Connector.dll") bytes, with TLS $(stat -c %s "$tls_dll") bytes"
}

dir32="$build_root/windows" dir64="$build_root/windows64"
build_architecture i686 toolchain-mingw32.cmake "$dir32"
build_architecture x86_64 toolchain-mingw64.cmake "$dir64"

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

# Both suites in the one 64-bit Wine prefix, where the 32-bit terminal runs as on 64-bit Windows.
status=0
for dir in "$dir32" "$dir64"; do
  t=$SECONDS
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" || status=$?
  say "tests of $dir under Wine took $(took $t)"
done

# The release package, made from these builds' DLLs, and its check.
t=$SECONDS
if zip=$(QV_PACKAGE_BUILD="$dir32" QV_PACKAGE_BUILD64="$dir64" bash scripts/package.sh | tail -n 1) &&
  bash scripts/check-package.sh "$zip"; then
  say "release package $zip made and checked in $(took $t)"
else
  say "release package FAILED"
  status=1
fi
say "all done in $(took $start_time)"
exit "$status"

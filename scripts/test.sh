#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: the plain build, then the same suite built
# with AddressSanitizer + UBSan and with ThreadSanitizer, then the fuzzers for a short time each
# (scripts/fuzz.sh), then the Windows DLLs (32-bit for MetaTrader 4, 64-bit for MetaTrader 5) and
# their tests under Wine (scripts/test-windows.sh).
#   scripts/test.sh            all five builds
#   QV_BUILDS="plain" scripts/test.sh   only the named builds (plain, asan, tsan, fuzz, windows)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

jobs=$(nproc)
builds=${QV_BUILDS:-"plain asan tsan fuzz windows"}

# Everything the chosen builds need is installed up front, in one install, and checked before the
# first build: nothing installed later can change the machine under the tests.
case " $builds " in
  *" windows "*) bash scripts/setup-windows.sh; bash scripts/check-setup.sh --windows ;;
  *) bash scripts/setup.sh; bash scripts/check-setup.sh ;;
esac
build_root=${QV_BUILD_ROOT:-"$root/build"}

broker_started=0
cluster_started=0
cluster_start_pid=""
cleanup() {
  if [ -n "$cluster_start_pid" ]; then wait "$cluster_start_pid" 2>/dev/null || true; fi
  if [ "$cluster_started" = 1 ]; then bash scripts/broker.sh cluster stop || true; fi
  if [ "$broker_started" = 1 ]; then bash scripts/broker.sh stop || true; fi
}
trap cleanup EXIT
if [ -f scripts/broker.sh ]; then
  # Stop at the end only a broker that this run started.
  bash scripts/broker.sh status >/dev/null 2>&1 || broker_started=1
  bash scripts/broker.sh start
  # The cluster of the cluster tests starts once for the whole run, in the background while the first
  # build compiles; each build's CTest fixture waits for it (or starts it, should this start have
  # failed) and leaves it running (QV_CLUSTER_KEEP). Stopped at the end if this run started it.
  cluster_rc=0
  bash scripts/broker.sh cluster status >/dev/null 2>&1 || cluster_rc=$?
  if [ "$cluster_rc" != 0 ]; then
    # Ours to stop only when no node of it ran before.
    [ "$cluster_rc" = 3 ] && cluster_started=1
    mkdir -p "$build_root"
    bash scripts/broker.sh cluster start >"$build_root/cluster-start.log" 2>&1 &
    cluster_start_pid=$!
  fi
  export QV_CLUSTER_KEEP=1
fi

for b in $builds; do
  case "$b" in
    plain) sanitize="" ;;
    asan) sanitize="address" ;;
    tsan) sanitize="thread" ;;
    fuzz)
      QV_BUILD_ROOT="$build_root" bash scripts/fuzz.sh
      continue
      ;;
    windows)
      echo "=== build and tests: windows ==="
      QV_BUILD_ROOT="$build_root" bash scripts/test-windows.sh
      continue
      ;;
    *) echo "unknown build: $b" >&2; exit 2 ;;
  esac
  dir="$build_root/$b"
  echo "=== build: $b ==="
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE="$sanitize" -DQV_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" -j"$jobs"
  echo "=== tests: $b ==="
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  ctest --test-dir "$dir" --output-on-failure -j"$jobs"
done

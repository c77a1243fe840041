#!/usr/bin/env bash
# Runs an Expert Advisor scenario in the simulated MetaTrader terminal (tools/mql_terminal): the
# Expert Advisor translated to C++ and built as a Windows program, run under Wine with the real
# QvMT4Connector.dll, against the local broker through a proxy the scenario can cut. An .mq4 runs in
# the 32-bit terminal (MetaTrader 4) against the 32-bit DLL, an .mq5 in the 64-bit one (MetaTrader 5)
# against the 64-bit DLL.
#   scripts/ea-scenario.sh [--expect EXPECTED] SCENARIO   run it (and check its output)
#   scripts/ea-scenario.sh --build-runner                 build the Linux runner, print its path
# On first use it sets up what it needs (setup-windows.sh, the dependency prefix, the broker) and
# builds into build/ea-scenario/windows or windows64 (the runner into build/plain when that build exists).
#   QV_BUILD_ROOT    build folder root (default ./build)
#   QV_EA_EXPERT     the .mq4 or .mq5 to run (default by the scenario's folder: mql5/ the MetaTrader 5
#                    Expert Advisor, runtime/ and runtime5/ their RuntimeCheck, else the MetaTrader 4
#                    Expert Advisor expert_advisor/MQL4/Experts/QvSignalProvider.mq4)
#   QV_EA_INCLUDE    its Include folder (default expert_advisor/MQL4/Include, which serves both terminals)
#   QV_EA_TERMINAL   an mql_terminal.exe already built (the DLL beside it): no Windows build here
#   QV_EA_RUNNER     an ea_scenario runner already built
#   WINEPREFIX       the Wine prefix to use (default: a fresh copy of the cached template)
# Exit code: the runner's (1 for a harness error), else the check's (1 when the output differs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_root=${QV_BUILD_ROOT:-$root/build}
jobs=${QV_JOBS:-2}
say() { echo "ea-scenario: $*" >&2; }

build_runner() {
  if [ -n "${QV_EA_RUNNER:-}" ]; then
    echo "$QV_EA_RUNNER"
    return
  fi
  local dir="$build_root/plain"
  [ -f "$dir/CMakeCache.txt" ] || dir="$build_root/ea-scenario/linux"
  mkdir -p "$dir"
  (
    flock 9
    if [ ! -f "$dir/CMakeCache.txt" ]; then
      cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_BENCH=OFF >/dev/null
    fi
    cmake --build "$dir" -j"$jobs" --target ea_scenario >&2
  ) 9>"$dir/.ea-scenario.lock" || { say "the build in $dir failed"; exit 1; }
  echo "$dir/tools/mql_terminal/ea_scenario"
}

build_terminal() {
  if [ -n "${QV_EA_TERMINAL:-}" ]; then
    echo "$QV_EA_TERMINAL"
    return
  fi
  local arch=i686 toolchain=toolchain-mingw32.cmake dir="$build_root/ea-scenario/windows" deps
  case "$expert" in
    *.mq5) arch=x86_64 toolchain=toolchain-mingw64.cmake dir="$build_root/ea-scenario/windows64" ;;
  esac
  deps=$(bash "$root/scripts/prepare-windows-deps.sh" "$arch" | tail -n 1)
  mkdir -p "$dir"
  (
    flock 9
    cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" -DQV_WINDOWS_DEPS="$deps" \
      -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=OFF -DQV_MQL_EXPERT="$(realpath "$expert")" \
      -DQV_MQL_INCLUDE="$(realpath "${QV_EA_INCLUDE:-$root/expert_advisor/MQL4/Include}")" >/dev/null
    cmake --build "$dir" -j"$jobs" --target mql_terminal >&2
  ) 9>"$dir/.ea-scenario.lock" || { say "the build in $dir failed"; exit 1; }
  echo "$dir/tools/mql_terminal/mql_terminal.exe"
}

expect=""
case "${1:-}" in
  --build-runner)
    build_runner
    exit 0
    ;;
  --expect)
    expect=${2:?--expect needs a file}
    shift 2
    ;;
esac
scenario=${1:?usage: scripts/ea-scenario.sh [--expect EXPECTED] SCENARIO}
[ -f "$scenario" ] || { say "no scenario file $scenario"; exit 1; }
expert=${QV_EA_EXPERT:-}
if [ -z "$expert" ]; then
  case "$(basename "$(dirname "$(realpath "$scenario")")")" in
    mql5) expert=$root/expert_advisor/MQL5/Experts/QvSignalProvider.mq5 ;;
    runtime) expert=$root/tests/ea_scenarios/runtime/RuntimeCheck.mq4 ;;
    runtime5) expert=$root/tests/ea_scenarios/runtime5/RuntimeCheck.mq5 ;;
    *) expert=$root/expert_advisor/MQL4/Experts/QvSignalProvider.mq4 ;;
  esac
fi

if [ -z "${QV_EA_TERMINAL:-}" ]; then
  bash "$root/scripts/setup-windows.sh" >&2
fi
bash "$root/scripts/broker.sh" status >/dev/null 2>&1 || bash "$root/scripts/broker.sh" start >&2
runner=$(build_runner)
terminal=$(build_terminal)

own_prefix=""
if [ -z "${WINEPREFIX:-}" ]; then
  own_prefix=$(mktemp -d /tmp/qvmt4-ea-wine.XXXXXX)
  export WINEPREFIX="$own_prefix/prefix"
  bash "$root/scripts/wine-prefix.sh" "$WINEPREFIX"
fi
cleanup() {
  if [ -n "$own_prefix" ]; then
    wineserver --kill >/dev/null 2>&1 || true
    rm -rf "$own_prefix"
  fi
}
trap cleanup EXIT

status=0
if [ -n "$expect" ]; then
  out=$(mktemp)
  "$runner" "$scenario" bash "$root/scripts/wine-run.sh" "$terminal" >"$out" || status=$?
  python3 "$root/tools/mql_terminal/check.py" "$expect" <"$out" || { [ "$status" != 0 ] || status=1; }
  rm -f "$out"
else
  "$runner" "$scenario" bash "$root/scripts/wine-run.sh" "$terminal" || status=$?
fi
exit "$status"

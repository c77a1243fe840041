#!/usr/bin/env bash
# Builds the fuzzers with clang (libFuzzer, AddressSanitizer + UBSan) into their own build folder and
# runs each one for a fixed time over its seed corpus in fuzz/<name>/corpus.
#   scripts/fuzz.sh                      every fuzzer, 30 s each
#   QV_FUZZ_SECONDS=600 scripts/fuzz.sh  the long run
#   scripts/fuzz.sh hex exports          only the named fuzzers
# The programs' own output is dropped (the library reports unknown conversions and the like there);
# libFuzzer's and the sanitizers' reports stay. New inputs that the runs find go to the build folder
# (run/<name>/corpus), not into the repository.
# A crash or sanitizer report fails the run; its input is in run/<name>/ (crash-*, leak-*, ...): fix
# the fault and add that input to fuzz/<name>/corpus as a regression case.
# QV_BUILD_ROOT chooses the build root (default build/); QV_FUZZ_JOBS runs that many at once
# (default: the number of cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=${QV_FUZZ_SECONDS:-30}
build_root=${QV_BUILD_ROOT:-"$root/build"}
dir="$build_root/fuzz"
jobs=${QV_FUZZ_JOBS:-$(nproc)}

names=("$@")
if [ "${#names[@]}" -eq 0 ]; then
  for d in fuzz/*/; do
    [ -d "$d/corpus" ] && names+=("$(basename "$d")")
  done
fi

# The export boundary's fuzzer talks to the local broker.
if [ -f scripts/broker.sh ]; then bash scripts/broker.sh start >/dev/null; fi

echo "=== build: fuzz ==="
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQV_SANITIZE=fuzzer -DQV_BUILD_FUZZERS=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_TOOLS=OFF -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target "${names[@]/#/fuzz_}"

echo "=== fuzz: ${seconds} s each: ${names[*]} ==="
run_one() {
  local name=$1 work="$dir/run/$1"
  mkdir -p "$work/corpus"
  # The library writes its log, and the files that fuzzed configurations name, beside the program:
  # each run starts from a copy in an empty folder but for the corpus found so far.
  find "$work" -mindepth 1 -maxdepth 1 ! -name corpus -exec rm -rf {} +
  cp "$dir/fuzz/$name/fuzz_$name" "$work/"
  cd "$work"
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$work/fuzz_$name" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
      -print_final_stats=1 -close_fd_mask=3 -artifact_prefix="$work/" "$work/corpus" "$root/fuzz/$name/corpus" >"$work/log" 2>&1; then
    echo "fuzz_$name: $(grep -a -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$') runs, no fault"
  else
    echo "fuzz_$name: FAILED (log: $work/log)"
    grep -a -m1 -A12 -E 'ERROR|runtime error|deadly signal|Timeout' "$work/log" || tail -n 20 "$work/log"
    return 1
  fi
}
export -f run_one
export dir root seconds
printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}

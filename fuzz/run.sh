#!/usr/bin/env bash
# Builds the fuzz harnesses with clang (build/fuzz) and runs each one for a
# bounded time, starting from its committed seeds (fuzz/corpus/<harness>).
# A broken invariant, a sanitizer report, a leak or a hang fails the run;
# the input that caused it is kept in build/fuzz/artifacts/.
#
#   fuzz/run.sh                    every harness, 10 s each (the test command)
#   fuzz/run.sh 600                every harness, 10 minutes each
#   fuzz/run.sh 3600 line_request  one harness for an hour
#
# New inputs found go to build/fuzz/corpus/<harness>, which later runs reuse;
# copy the small, interesting ones into fuzz/corpus/<harness> to keep them.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(body_reader hex command_line line_request tp20_receive)

build=build/fuzz
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "${JOBS:-2}" >/dev/null

mkdir -p "$build/artifacts"
status=0
for h in "${harnesses[@]}"; do
  mkdir -p "$build/corpus/$h"
  echo "fuzz: $h for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/fuzz_$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$h-" \
      "$build/corpus/$h" "fuzz/corpus/$h" >"$build/$h.log" 2>&1; then
    echo "fuzz: $h FAILED (log: $build/$h.log)"
    tail -n 40 "$build/$h.log"
    status=1
  else
    grep -E "^stat::number_of_executed_units" "$build/$h.log" | sed "s/^/fuzz: $h: /" || true
  fi
done
exit $status

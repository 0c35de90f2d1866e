#!/usr/bin/env bash
# Builds and runs the benchmarks and prints the report (Markdown) on stdout.
#   bench/run.sh            the full run (about 3 minutes, more on a busy machine)
#   bench/run.sh --quick    a short smoke run with fewer requests
# Also: BENCH_NO_WIN32=1 skips building the 32-bit Windows program (its size
# is then read from build/win32 if present); --json FILE keeps the raw figures.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${BENCH_INNER:-}" != 1 ]; then
  scripts/setup.sh bench
  jobs=${JOBS:-2}
  cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DHELPER_TESTS=OFF -DHELPER_BENCH=ON >/dev/null
  cmake --build build/bench -j "$jobs" >/dev/null
  if [ "${BENCH_NO_WIN32:-}" != 1 ]; then
    echo "bench: building the 32-bit Windows program (scripts/build.sh win32)" >&2
    scripts/build.sh win32 >/dev/null
  fi
  # Measure on a loopback of our own, so nothing else on port 27534 gets in the way.
  if [ "$(id -u)" -eq 0 ] && unshare --net -- true 2>/dev/null; then
    exec unshare --net -- env BENCH_INNER=1 BENCH_NETNS=1 bash -c 'ip link set lo up && exec bench/run.sh "$@"' bash "$@"
  fi
  echo "bench: no network namespace (needs root); port 27534 must be free" >&2
fi
exec python3 bench/bench.py "$@"

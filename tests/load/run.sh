#!/usr/bin/env bash
# The long load test: builds the Linux helper and the simulated driver, then
# runs tests/load/load_test.py against them (about two minutes on two cores).
# Arguments go to load_test.py (e.g. --connections 128 --requests 100000).
# Runs in a network namespace of its own where it may, like the test command.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/setup.sh run
command -v python3 >/dev/null || { echo "the load test needs python3 (Debian package python3)"; exit 1; }
cmake -S . -B build/linux >/dev/null
cmake --build build/linux -j2 --target j2534-helper passthru-sim >/dev/null

cmd=(python3 tests/load/load_test.py --helper build/linux/j2534-helper/j2534-helper
     --sim build/linux/passthru-sim/libpassthru-sim.so "$@")
if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
  exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' bash "${cmd[@]}"
fi
exec "${cmd[@]}"

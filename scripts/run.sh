#!/usr/bin/env bash
# Builds the helper for this Linux machine and runs it, with the simulated
# pass-thru driver installed as a driver so it can be tried without a car.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh run
scripts/build.sh linux -DHELPER_TESTS=OFF >/dev/null

# Register the simulator the way Linux pass-thru drivers register themselves.
# Only our own file is written; other drivers' files are left alone.
mkdir -p "$HOME/.passthru"
cat > "$HOME/.passthru/tarnwick-sim.json" <<JSON
{"NAME": "Tarnwick simulated vehicle", "VENDOR": "Tarnwick", "FUNCTION_LIB": "$PWD/build/linux/passthru-sim/libpassthru-sim.so"}
JSON

exec build/linux/j2534-helper/j2534-helper "$@"

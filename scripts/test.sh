#!/usr/bin/env bash
# Builds everything (Linux, 64-bit and 32-bit Windows) and runs every test:
# unit tests, the end-to-end suite against the native program, the same suite
# against the 64-bit Windows program under Wine, and the checks of the
# 32-bit product.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh test

echo "== building: 64-bit Windows"
scripts/build.sh win64
echo "== building: 32-bit Windows"
scripts/build.sh win32

# A fresh Wine prefix for this run; one wineserver kept alive for all of it.
export WINEDEBUG=-all
export WINEPREFIX="$root/build/wine64-prefix"
rm -rf "$WINEPREFIX"
echo "== preparing a Wine prefix"
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -p
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1

echo "== building: Linux"
scripts/build.sh linux -DWIN64_BUILD_DIR="$root/build/win64" -DWIN32_BUILD_DIR="$root/build/win32" \
  -DWINE_PREFIX="$WINEPREFIX"

echo "== testing"
cd build/linux
ctest --output-on-failure --timeout 3000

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
echo "== building: Linux with sanitizers"
scripts/build.sh asan
echo "== building: Linux"
scripts/build.sh linux -DWIN64_BUILD_DIR="$root/build/win64" -DWIN32_BUILD_DIR="$root/build/win32" \
  -DWINE_PREFIX="$root/build/wine64-prefix"

# The end-to-end tests need port 27534 on the loopback. Where we may, they run
# in a network namespace of their own, so a helper already running on this
# machine (or another test run) does not get in their way.
if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
  exec unshare --net -- scripts/run-tests.sh --own-network
fi
exec scripts/run-tests.sh

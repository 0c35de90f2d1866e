#!/usr/bin/env bash
# Runs the test suites of an existing build (scripts/test.sh builds first).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ "${1:-}" = --own-network ]; then
  ip link set lo up
fi

# A fresh Wine prefix for this run, with one wineserver kept alive for all of it.
export WINEDEBUG=-all
export WINEPREFIX="$root/build/wine64-prefix"
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
echo "== preparing a Wine prefix"
/usr/lib/wine/wineserver -p
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
# Where 32-bit programs can run (the 32-bit smoke suite registers qemu for
# them), Wine would also set up the prefix's 32-bit half under emulation; the
# 64-bit suite needs none of it, so 32-bit programs are switched off while the
# prefix is made.
binfmt=/proc/sys/fs/binfmt_misc/qemu-i386
if [ -w "$binfmt" ] && grep -q '^enabled' "$binfmt"; then
  echo 0 > "$binfmt"
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
  echo 1 > "$binfmt"
else
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
fi

echo "== testing: the native program built with AddressSanitizer and UndefinedBehaviorSanitizer"
status=0
(cd build/linux-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure --timeout 3000 \
  -R '^(unit_tests|e2e_native|passthru_sim_test)$') || status=1

echo "== fuzzing: each harness for 10 s from its seeds (fuzz/run.sh builds build/fuzz with clang)"
fuzz/run.sh 10 || status=1

# Last, so its summary closes the output.
echo "== testing"
(cd build/linux && ctest --output-on-failure --timeout 3000) || status=1
exit $status

#!/usr/bin/env bash
# Builds the helper and the simulated driver.
#   scripts/build.sh linux   native, with the test suites  -> build/linux
#   scripts/build.sh win64   64-bit Windows (for Wine)     -> build/win64
#   scripts/build.sh win32   32-bit Windows, the product   -> build/win32
#   scripts/build.sh asan    native with AddressSanitizer and UndefinedBehaviorSanitizer -> build/linux-asan
set -euo pipefail
cd "$(dirname "$0")/.."

target=$1
shift
jobs=${JOBS:-2}
case "$target" in
  linux) cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null ;;
  asan) cmake -S . -B build/linux-asan -DCMAKE_BUILD_TYPE=Debug -DHELPER_SANITIZE=ON "$@" >/dev/null ;;
  win64) cmake -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null ;;
  win32) cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null ;;
  *) echo "usage: $0 linux|asan|win64|win32 [cmake options]" >&2; exit 2 ;;
esac
dir=build/$target
[ "$target" = asan ] && dir=build/linux-asan
cmake --build "$dir" -j "$jobs"

#!/usr/bin/env bash
# Installs what the builds need, from Debian's packages, when it is missing.
#   scripts/setup.sh run    the native build of the helper and the simulator
#   scripts/setup.sh test   everything the test command uses
set -euo pipefail

profile=${1:-test}
packages=(cmake make g++ libboost-dev nlohmann-json3-dev)
if [ "$profile" = test ]; then
  packages+=(googletest libgtest-dev
             g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
             wine64 wine32:i386 qemu-user-static)
fi
# The fuzz harnesses (fuzz/): clang with libFuzzer and the sanitizer runtimes.
if [ "$profile" = test ]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi
# The browser test (headless Chromium) and the load test (Python, standard library only).
if [ "$profile" = test ]; then
  packages+=(chromium python3)
fi

if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
# The 32-bit Windows program runs under Wine's 32-bit loader, an i386 package.
if [ "$profile" = test ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture"
  $sudo dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

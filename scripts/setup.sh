#!/usr/bin/env bash
# Installs what the builds need, from Debian's packages, when it is missing.
#   scripts/setup.sh run    the native build of the helper and the simulator
#   scripts/setup.sh test   everything the test command uses
#   scripts/setup.sh bench  what bench/run.sh uses
set -euo pipefail

profile=${1:-test}
packages=(cmake make g++ libboost-dev nlohmann-json3-dev)
if [ "$profile" = test ]; then
  packages+=(googletest libgtest-dev
             g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
             wine64 wine32:i386)
fi
# The fuzz harnesses (fuzz/): clang with libFuzzer and the sanitizer runtimes.
if [ "$profile" = test ]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi
# The browser test (headless Chromium) and the load test (Python, standard library only).
if [ "$profile" = test ]; then
  packages+=(chromium python3)
fi
# The benchmarks (bench/run.sh): Google Benchmark, wrk, nginx as the reference
# server (started by the benchmark itself), the 32-bit Windows cross compiler
# for the size of the product, and ip for a loopback of the benchmark's own.
if [ "$profile" = bench ]; then
  packages+=(libbenchmark-dev wrk nginx python3 iproute2
             g++-mingw-w64-i686-posix binutils-mingw-w64-i686)
fi

if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
# Debian's nginx package would start its default site on port 80: keep its
# service from starting while it is installed, and disabled afterwards.
if [ "$profile" = bench ] && ! dpkg-query -W -f='${Status}' nginx 2>/dev/null | grep -q "install ok installed"; then
  cleanup='$sudo systemctl disable nginx >/dev/null 2>&1 || true'
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
    $sudo chmod 755 /usr/sbin/policy-rc.d
    cleanup="$cleanup; \$sudo rm -f /usr/sbin/policy-rc.d"
  fi
  trap "$cleanup" EXIT
fi
# The 32-bit Windows program runs under Wine's 32-bit loader, an i386 package.
if [ "$profile" = test ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture"
  $sudo dpkg --add-architecture i386
fi

# The 32-bit smoke suite runs Wine's 32-bit loader under qemu-user. Debian 12's
# own qemu 7.2 spends about a minute of emulation on every Wine program start
# (twenty minutes for the suite); qemu 8 and later take a second or two, so on
# Debian 12 it comes from bookworm-backports.
qemu_recent() {
  local v
  v=$(dpkg-query -W -f='${Status} ${Version}' qemu-user 2>/dev/null) || return 1
  [[ $v == "install ok installed "* ]] && dpkg --compare-versions "${v##* }" ge 1:8
}
qemu_from=()
need_qemu=
if [ "$profile" = test ] && ! qemu_recent; then
  need_qemu=1
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  if [ "$codename" = bookworm ]; then
    qemu_from=(-t bookworm-backports)
    if ! grep -rqs bookworm-backports /etc/apt/sources.list /etc/apt/sources.list.d/; then
      echo "setup: adding Debian's bookworm-backports (for qemu-user)"
      printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' |
        $sudo tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null
    fi
  fi
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ -n "$need_qemu" ]; then
  $sudo apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if [ -n "$need_qemu" ]; then
  echo "setup: installing qemu-user ${qemu_from[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${qemu_from[@]}" qemu-user >/dev/null
fi

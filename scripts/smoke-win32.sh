#!/usr/bin/env bash
# The smoke suite of the shipped 32-bit program: runs the 32-bit helper itself
# under Wine's 32-bit loader (/usr/lib/wine/wine, an i386 program, run by
# qemu-user through a binfmt registration), in a fresh 32-bit prefix with the
# 32-bit simulated driver registered, and runs the Win32Smoke test against it.
#
#   scripts/smoke-win32.sh [win32 build folder] [e2e_tests program]
#
# Exit status: 0 the suite ran and passed, 1 it ran and failed (or could not
# be prepared), 77 it did not run on this machine (one line says why; CTest
# reports it as skipped). Cost: one prefix and one helper start, well under a
# minute with qemu 8 or later (scripts/setup.sh test installs it); Debian 12's
# qemu 7.2 takes about twenty.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

win32=$(realpath -m "${1:-$root/build/win32}")
e2e=$(realpath -m "${2:-$root/build/linux/tests/e2e_tests}")
helper=$win32/j2534-helper/j2534-helper.exe
sim=$win32/passthru-sim/passthru-sim.dll
wine=/usr/lib/wine/wine
# The 32-bit loader starts the wineserver beside it: /usr/lib/wine/wineserver,
# which runs the native wineserver64 (it serves 32-bit prefixes too, and
# needs no emulation). We start it ourselves so that it is kept alive for the
# whole run and lives in this script's network namespace.
wineserver=/usr/lib/wine/wineserver
binfmt=/proc/sys/fs/binfmt_misc
qemu=/usr/bin/qemu-i386

skip() {  # one line, whatever the reason's text holds
  local why
  why=$(printf '%s' "$*" | tr -s '\n ' '  ')
  echo "smoke_win32: the 32-bit smoke suite did not run: $why"
  exit 77
}
fail() {
  echo "smoke_win32: $*" >&2
  exit 1
}
stamp() { echo "== $(date +%T) $*"; }

for f in "$helper" "$sim" "$e2e"; do
  [ -f "$f" ] || fail "missing $f (build it first: scripts/build.sh win32, scripts/build.sh linux)"
done
[ -x "$wine" ] || skip "Wine's 32-bit loader $wine is missing (package wine32:i386; scripts/setup.sh test installs it)"
[ -x "$qemu" ] || skip "$qemu is missing (package qemu-user; scripts/setup.sh test installs it)"

# Whatever this run set up is undone at its end.
mounted=
registered=
sentinel=
prefix=
cleanup() {
  exec 3>&-
  if [ -n "$sentinel" ]; then kill "$sentinel" 2>/dev/null; fi
  if [ -n "$prefix" ]; then
    WINEPREFIX=$prefix "$wineserver" -k >/dev/null 2>&1
    rm -rf "$prefix"
  fi
  if [ -n "$registered" ]; then echo -1 >"$binfmt/qemu-i386" 2>/dev/null; fi
  if [ -n "$mounted" ]; then umount "$binfmt" 2>/dev/null; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Let the kernel hand i386 programs to qemu-user.
if [ ! -e "$binfmt/qemu-i386" ]; then
  if [ ! -e "$binfmt/register" ]; then
    out=$(mount -t binfmt_misc binfmt_misc "$binfmt" 2>&1) ||
      skip "binfmt_misc is not mounted and mounting it was refused (${out:-no reason given})"
    mounted=1
  fi
  if [ ! -e "$binfmt/qemu-i386" ]; then
    line=':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    line+=':\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    line+=":$qemu:F"
    out=$( (printf '%s' "$line" >"$binfmt/register") 2>&1) ||
      skip "the machine refused the qemu-i386 binfmt registration (${out##*: })"
    registered=1
  fi
fi
head -n1 "$binfmt/qemu-i386" | grep -qx enabled || skip "the qemu-i386 binfmt registration is disabled"
version=$("$wine" --version 2>&1) || skip "i386 programs still cannot run here ($wine --version: ${version:-no output})"

# A fresh 32-bit prefix, with its own wineserver kept alive for the run.
export WINEDEBUG=-all WINEARCH=win32
export WINEPREFIX=$root/build/wine32-prefix
prefix=$WINEPREFIX
rm -rf "$prefix"
mkdir -p "$prefix"
# What the kernel hands i386 programs to (ours, or a registration found in place).
interp=$(sed -n 's/^interpreter //p' "$binfmt/qemu-i386")
stamp "creating a 32-bit Wine prefix ($version, $("$interp" --version 2>&1 | head -n1))"
start=$(date +%s)
"$wineserver" -p || fail "could not start a wineserver for $prefix"
# The set-up of the prefix and the services it starts: nothing for Mono, Gecko
# or menu entries.
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" "$wine" wineboot -i >/dev/null 2>&1
# wineboot gives up waiting after 5 minutes while the set-up goes on.
in_prefix() {  # the number of processes of this prefix whose command line matches $1
  local p n=0
  for p in /proc/[0-9]*; do
    { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" || continue
    { tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null | grep -q -- "$1" && n=$((n + 1))
  done
  echo $n
}
waited() {
  [ $(($(date +%s) - start)) -lt 1800 ] || fail "the 32-bit prefix was not ready after 30 minutes"
  sleep 1
}
while [ ! -f "$prefix/drive_c/windows/system32/kernel32.dll" ] || [ ! -f "$prefix/drive_c/windows/system32/cmd.exe" ]; do
  [ "$(in_prefix wineboot)" -gt 0 ] || fail "wineboot did not set up the 32-bit prefix $prefix"
  waited
done
# One Wine program waiting for input for the whole run keeps the prefix's
# session (services, devices) up; without it, once the set-up ends, every
# later program would boot the session again. It reads a pipe this script
# holds open until it ends. It starts while the set-up still runs, so it
# joins that session.
fifo=$prefix/keep-alive
mkfifo "$fifo"
# (Wine programs are named by their files in the prefix: by a bare name, Wine
# would first run start.exe to find them, one more program start.)
"$wine" "$prefix/drive_c/windows/system32/cmd.exe" /c pause <"$fifo" >/dev/null 2>&1 &
sentinel=$!
exec 3>"$fifo"
while [ "$(in_prefix wineboot)" -gt 0 ]; do waited; done
kill -0 "$sentinel" 2>/dev/null || fail "Wine programs do not run in the 32-bit prefix $prefix"
[ ! -e "$prefix/drive_c/windows/syswow64" ] || fail "$prefix is not a 32-bit prefix"
# The 32-bit loader itself runs under emulation (the kernel hands it to qemu),
# not through some other route to a 64-bit Wine.
emulator=$(readlink -f "$interp")
for _ in $(seq 50); do  # (until the started shell has become the Wine program)
  runs_as=$(readlink "/proc/$sentinel/exe")
  [ "$runs_as" = "$emulator" ] && break
  sleep 0.2
done
[ "$runs_as" = "$emulator" ] || fail "the 32-bit Wine loader does not run under $emulator (it runs as $runs_as)"

# The 32-bit driver, where a 32-bit prefix keeps them (no WOW6432Node).
reg=$(mktemp "$root/build/smoke-win32-XXXXXX.reg")
dll=Z:${sim//\//\\}
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\PassThruSupport.04.04\\Sim]\r\n"Name"="Tarnwick Sim"\r\n"Vendor"="Tarnwick"\r\n"FunctionLibrary"="%s"\r\n' \
  "${dll//\\/\\\\}" >"$reg"
"$wine" "$prefix/drive_c/windows/regedit.exe" /S "Z:${reg//\//\\}" >/dev/null 2>&1
status=$?
rm -f "$reg"
[ $status -eq 0 ] || fail "could not register the simulated driver in $prefix"
stamp "prefix ready in $(($(date +%s) - start)) s"

# The suite. E2E_FRESH_PREFIX: no registrations yet, and the simulated driver
# is registered as "Sim" (so the test spends no Wine program on either).
start=$(date +%s)
log=$prefix/suite.log
E2E_TARGET=wine E2E_WINE="$wine" E2E_HELPER="$helper" E2E_SIM="$sim" E2E_FRESH_PREFIX=1 \
  "$e2e" --gtest_filter='Win32Smoke*' 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
stamp "suite ran in $(($(date +%s) - start)) s"
if [ "$status" -eq 0 ] && ! grep -q '^\[  PASSED  \] 1 test\.$' "$log"; then
  fail "the suite ran no test"
fi
exit "$status"

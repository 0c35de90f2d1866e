#!/usr/bin/env bash
# The shipped program is one 32-bit .exe that needs no DLL beside it: it must
# be a PE32 i386 image whose imports are all Windows system libraries.
set -euo pipefail
exe="$1/j2534-helper/j2534-helper.exe"
dump=$(i686-w64-mingw32-objdump -p "$exe")
grep -q "file format pei-i386" <<<"$dump" || { echo "not a 32-bit Windows program: $exe"; exit 1; }
allowed='^(KERNEL32|ADVAPI32|msvcrt|WS2_32|MSWSOCK|USER32|SHELL32|ntdll)\.dll$'
status=0
while read -r dll; do
  if [[ "$dll" =~ $allowed ]]; then echo "imports system library $dll"; else echo "imports non-system library $dll"; status=1; fi
done < <(sed -n 's/^\s*DLL Name: //p' <<<"$dump")
echo "size: $(stat -c %s "$exe") bytes"

# The 32-bit simulated driver exports its __stdcall entry points under their
# plain names, as 32-bit J2534 drivers do (no "_Name@N" decoration), so
# GetProcAddress finds them by name.
dll="$1/passthru-sim/passthru-sim.dll"
dump=$(i686-w64-mingw32-objdump -p "$dll")
grep -q "file format pei-i386" <<<"$dump" || { echo "not a 32-bit Windows DLL: $dll"; exit 1; }
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p' <<<"$dump")
expected="PassThruClose PassThruConnect PassThruDisconnect PassThruGetLastError PassThruIoctl PassThruOpen
PassThruReadMsgs PassThruReadVersion PassThruSetProgrammingVoltage PassThruStartMsgFilter PassThruStartPeriodicMsg
PassThruStopMsgFilter PassThruStopPeriodicMsg PassThruWriteMsgs"
if [ "$(echo $exports)" = "$(echo $expected)" ]; then
  echo "passthru-sim.dll exports: $(echo $exports)"
else
  echo "passthru-sim.dll exports, expected the 14 plain PassThru names: $(echo $exports)"
  status=1
fi
exit $status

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
exit $status

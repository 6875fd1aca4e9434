#!/usr/bin/env bash
# check-imports.sh EXE LIST: fails when EXE imports a function named in LIST (functions that
# Windows 2000 SP4 lacks), imports a library beyond the eight system libraries it is built on
# (Windows resolves those before any code of the program runs, along a search that begins in the
# program's own folder), or lacks the Terminal Server aware flag of its PE header. Reads the
# import table and the header with the MinGW objdump.
set -euo pipefail
exe=$1
list=$2
imports=$(i686-w64-mingw32-objdump -p "$exe" | awk '
  /DLL Name:/ { dll = tolower($3); next }
  /^[ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+[A-Za-z_]/ && dll != "" { print dll "!" $3 }')
[ -n "$imports" ] || { echo "check-imports: no imports read from $exe" >&2; exit 1; }

bad=0
while IFS= read -r rule; do
  case "$rule" in ''|'#'*) continue ;; esac
  if [[ "$rule" == *'!'* ]]; then
    dll=${rule%%!*}
    name=${rule#*!}
    if [[ "$name" == '*_s' ]]; then
      hits=$(grep -iE "^${dll}![A-Za-z0-9_]+_s$" <<<"$imports" || true)
    else
      hits=$(grep -ixF "${dll}!${name}" <<<"$imports" || true)
    fi
  else
    hits=$(grep -E "!${rule}$" <<<"$imports" || true)
  fi
  if [ -n "$hits" ]; then
    echo "check-imports: $exe imports a function Windows 2000 lacks: $hits"
    bad=1
  fi
done <"$list"
allowed='advapi32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll rpcrt4.dll shell32.dll user32.dll'
for dll in $(cut -d'!' -f1 <<<"$imports" | sort -u); do
  if ! grep -qw -- "$dll" <<<"$allowed"; then
    echo "check-imports: $exe imports a library beyond the eight system libraries: $dll"
    bad=1
  fi
done
# IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE (0x8000)
characteristics=$(i686-w64-mingw32-objdump -p "$exe" | awk '/^DllCharacteristics/ { print $2 }')
if [ -z "$characteristics" ] || (( (16#$characteristics & 0x8000) == 0 )); then
  echo "check-imports: $exe is not marked Terminal Server aware (DllCharacteristics ${characteristics:-?})"
  bad=1
fi
count=$(wc -l <<<"$imports")
[ "$bad" -eq 0 ] && echo "check-imports: $count imports of $(basename "$exe") from the eight system libraries, none later than Windows 2000; Terminal Server aware"
exit "$bad"

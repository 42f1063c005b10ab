#!/bin/sh
# Checks the DLL's export and import tables: exactly the two plug-in entry points, and nothing but
# system DLLs (the C++ runtime, libgcc and winpthread are linked in statically).
# usage: check_dll.sh OBJDUMP DLL
set -eu
headers=$("$1" -p "$2")
# Each row of the name table ends with the name ("[   0] PluginExecOrmo7"; binutils 2.44 puts the
# ordinal and hint between them: "[   0] +base[   1]  0000 PluginExecOrmo7").
exports=$(printf '%s\n' "$headers" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  awk '/^[[:space:]]*\[ *[0-9]+\]/ {print $NF}' | sort | tr '\n' ' ')
imports=$(printf '%s\n' "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | tr '\n' ' ')
echo "exports: $exports"
echo "imports: $imports"
[ "$exports" = "PluginExecOrmo7 PluginNameOrmo7 " ] || { echo "unexpected exports"; exit 1; }
for dll in $imports; do
  case "$dll" in
    KERNEL32.dll|msvcrt.dll) ;;
    *) echo "imports a non-system DLL: $dll"; exit 1 ;;
  esac
done

#!/bin/sh
# The ZIP a Windows user downloads: exactly the stripped DLL, the header, the README for them and the
# licence (Windows line ends, no links to files outside the ZIP) and the example settings; the DLL has
# its version resource and still exports the two names and imports only system DLLs.
# usage: check_package.sh OBJDUMP WINDOWS_BUILD_DIR VERSION
set -eu
objdump=$1
build=$2
version=$3
here=$(dirname "$0")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G ZIP -B "$out" >/dev/null)
zip="$out/vortell-$version-win64.zip"
top="vortell-$version-win64"
/usr/bin/python3 - "$zip" "$top" "$out/unpacked" <<'PY'
import sys, zipfile
zip_path, top, dest = sys.argv[1:]
with zipfile.ZipFile(zip_path) as z:
    names = sorted(n for n in z.namelist() if not n.endswith("/"))
    expected = sorted(top + "/" + n for n in [
        "vortell.dll", "plugin_abi.h", "README.txt", "LICENSE.txt", "examples/many_turns.ini",
        "examples/open_tube.ini", "examples/sharp_square.ini", "examples/spring.ini", "examples/tapered_cone.ini"])
    if names != expected:
        sys.exit("the ZIP holds %s, not %s" % (names, expected))
    z.extractall(dest)
    texts = [n for n in names if n.endswith((".txt", ".h", ".ini"))]
    if len(texts) < 4:
        sys.exit("the ZIP's text files were not found: %s" % texts)
    for text in texts:
        data = z.read(text)
        if data.count(b"\n") != data.count(b"\r\n") or b"\r\n" not in data:
            sys.exit(text + " does not have Windows line ends throughout")
    readme = z.read(top + "/README.txt").decode()
    if "](" in readme or "docs/" in readme or "apt" in readme:
        sys.exit("README.txt points outside the ZIP or at the developers' build")
PY
dll="$out/unpacked/$top/vortell.dll"
if "$objdump" -h "$dll" | grep -q '\.debug_'; then echo "the DLL is not stripped"; exit 1; fi
"$objdump" -h "$dll" | grep -q '\.rsrc' || { echo "the DLL has no resources"; exit 1; }
strings=$(strings -e l "$dll")
for value in ProductName Vortell FileDescription "FileVersion" "$version" "ProductVersion" "vortell.dll"; do
  printf '%s\n' "$strings" | grep -qx -- "$value" || { echo "version resource lacks $value"; exit 1; }
done
sh "$here/check_dll.sh" "$objdump" "$dll" >/dev/null
echo "windows package: ok ($(wc -c <"$zip") bytes, DLL $(wc -c <"$dll") bytes)"

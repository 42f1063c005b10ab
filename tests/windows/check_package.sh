#!/bin/sh
# The ZIP a Windows user downloads: exactly the stripped DLL, the header, the README for them and the
# licence (Windows line ends, no links to files outside the ZIP), the example settings and, when the
# build made it, the static site as web/, byte for byte; the DLL has its version resource and still
# exports the two names and imports only system DLLs.
# usage: check_package.sh OBJDUMP WINDOWS_BUILD_DIR VERSION [SITE_DIR]
set -eu
objdump=$1
build=$2
version=$3
site=${4:-}
here=$(dirname "$0")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G ZIP -B "$out" >/dev/null)
zip="$out/vortell-$version-win64.zip"
top="vortell-$version-win64"
/usr/bin/python3 - "$zip" "$top" "$out/unpacked" "$site" <<'PY'
import os, sys, zipfile
zip_path, top, dest, site = sys.argv[1:]
site_files = sorted(os.path.relpath(os.path.join(root, f), site)
                    for root, _, files in os.walk(site) for f in files) if site else []
with zipfile.ZipFile(zip_path) as z:
    names = sorted(n for n in z.namelist() if not n.endswith("/"))
    expected = sorted(top + "/" + n for n in [
        "vortell.dll", "plugin_abi.h", "README.txt", "LICENSE.txt", "examples/many_turns.ini",
        "examples/open_tube.ini", "examples/sharp_square.ini", "examples/spring.ini", "examples/tapered_cone.ini"]
        + ["web/" + f for f in site_files])
    if names != expected:
        sys.exit("the ZIP holds %s, not %s" % (names, expected))
    # A site that is there at all: the page and its scripts, not an empty folder.
    if site and not {"index.html", "static/main.js", "static/local.js", "static/vortell_web.js",
                     "static/studio.css"} <= set(site_files):
        sys.exit("the site %s is not whole: %s" % (site, site_files))
    for f in site_files:
        with open(os.path.join(site, f), "rb") as built:
            if z.read(top + "/web/" + f) != built.read():
                sys.exit("web/%s in the ZIP is not the site's" % f)
    if site and "after unpacking the zip, open web\\index.html" not in " ".join(z.read(top + "/README.txt").decode().split()).lower():
        sys.exit("README.txt does not say to open web\\index.html after unpacking")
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

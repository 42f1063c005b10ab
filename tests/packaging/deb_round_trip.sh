#!/bin/sh
# The .deb: lintian (pedantic) finds no errors or warnings, it has no maintainer scripts, its binaries
# are hardened as Debian's are, dpkg installs it, vortell runs from the PATH in any folder, and dpkg
# removes it without a trace, not even a registration. Changes the machine, so only CI runs it.
# Usage: deb_round_trip.sh BUILD_DIR
set -eu
build=$1
out=$(mktemp -d)
work=$(mktemp -d)
trap 'dpkg -r vortell >/dev/null 2>&1 || true; rm -rf "$out" "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/vortell_*_amd64.deb)
if ! report=$(lintian --pedantic --fail-on error,warning "$deb" 2>&1); then
  echo "$report"
  exit 1
fi
echo "$report" | grep -v 'running with root privileges' || true
if echo "$report" | grep -q '^[EW]:'; then echo "lintian: errors or warnings"; exit 1; fi
mkdir "$out/control"
dpkg-deb --control "$deb" "$out/control"
for script in preinst postinst prerm postrm triggers; do
  test ! -e "$out/control/$script" || { echo "the package has a maintainer script: $script"; exit 1; }
done
dpkg-deb --extract "$deb" "$out/root"
for binary in usr/bin/vortell usr/lib/vortell/vortell.so usr/lib/vortell/vortell_studio.so \
              usr/lib/vortell/libvortell_host.so; do
  test -f "$out/root/$binary" || { echo "not in the package: $binary"; exit 1; }
  readelf -d "$out/root/$binary" | grep -q 'BIND_NOW' || { echo "$binary: not linked with -z now"; exit 1; }
  readelf -lW "$out/root/$binary" | grep -q 'GNU_RELRO' || { echo "$binary: no read-only relocations"; exit 1; }
done
readelf -sW --dyn-syms "$out/root/usr/bin/vortell" | grep -q '__[a-z]*_chk@' || {
  echo "vortell: no fortified functions"; exit 1; }
dpkg -i "$deb" >/dev/null
cd "$work"
vortell mesh -o spring.stl --quiet
test -s spring.stl
vortell info | grep -q 'Vortell,3'
dpkg -r vortell >/dev/null
status=$(dpkg-query -W -f '${db:Status-Abbrev}' vortell 2>/dev/null || true)
case "$status" in
  "" | un*) ;;
  *) echo "still registered after dpkg -r: $status"; exit 1 ;;
esac
for gone in /usr/bin/vortell /usr/lib/vortell /usr/share/doc/vortell; do
  test ! -e "$gone" || { echo "left behind: $gone"; exit 1; }
done
echo "deb round trip: ok"

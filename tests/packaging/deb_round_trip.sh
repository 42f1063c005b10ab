#!/bin/sh
# The .deb: lintian finds no errors, dpkg installs it, vortell runs from the PATH in any folder, and
# dpkg removes it without a trace. Changes the machine, so only CI runs it.
# Usage: deb_round_trip.sh BUILD_DIR
set -eu
build=$1
out=$(mktemp -d)
work=$(mktemp -d)
trap 'dpkg -r vortell >/dev/null 2>&1 || true; rm -rf "$out" "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/vortell_*_amd64.deb)
if ! report=$(lintian --fail-on error "$deb" 2>&1); then
  echo "$report"
  exit 1
fi
echo "$report" | grep -v 'running with root privileges' || true
dpkg -i "$deb" >/dev/null
cd "$work"
vortell mesh -o spring.stl --quiet
test -s spring.stl
vortell info | grep -q 'Vortell,3'
dpkg -r vortell >/dev/null
for gone in /usr/bin/vortell /usr/lib/vortell/vortell.so /usr/share/doc/vortell; do
  test ! -e "$gone" || { echo "left behind: $gone"; exit 1; }
done
echo "deb round trip: ok"

#!/bin/sh
# `cmake --install` lays out the tool, the modules (the plug-in's, the studio's) where plug-ins belong,
# the header, the documents, the man page and the shell completion; the installed tool finds the
# installed modules from any folder.
# Usage: install_tree.sh BUILD_DIR
set -eu
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cmake --install "$build" --prefix "$root/usr" >/dev/null
for file in bin/vortell lib/vortell/vortell.so lib/vortell/vortell_studio.so include/vortell/plugin_abi.h \
            share/doc/vortell/README.md \
            share/doc/vortell/copyright share/doc/vortell/changelog.gz \
            share/doc/vortell/examples/spring.ini share/man/man1/vortell.1.gz \
            share/bash-completion/completions/vortell; do
  test -f "$root/usr/$file" || { echo "not installed: $file"; exit 1; }
done
# The licence once (as Debian's copyright file), and every picture the installed README shows is there.
test ! -e "$root/usr/share/doc/vortell/LICENSE" || { echo "the licence is installed twice"; exit 1; }
pictures=$(grep -o '!\[[^]]*\]([^)]*)' "$root/usr/share/doc/vortell/README.md" | sed 's/.*(\(.*\))/\1/')
test -n "$pictures" || { echo "the README shows no pictures: this check reads the wrong file"; exit 1; }
for picture in $pictures; do
  test -f "$root/usr/share/doc/vortell/$picture" || { echo "the installed README shows $picture, not installed"; exit 1; }
done
mkdir "$root/work"
cd "$root/work"
"$root/usr/bin/vortell" mesh "$root/usr/share/doc/vortell/examples/spring.ini" -o spring.stl --quiet
test -s spring.stl
"$root/usr/bin/vortell" --version | grep -q '^vortell [0-9]'
gzip -dc "$root/usr/share/man/man1/vortell.1.gz" | grep -q '^\.SS studio'
# The README the man page sends its reader to is where it says (installed: above).
gzip -dc "$root/usr/share/man/man1/vortell.1.gz" | grep -q ' share/doc/vortell/README\.md ' ||
  { echo "the man page names no share/doc/vortell/README.md"; exit 1; }
bash -n "$root/usr/share/bash-completion/completions/vortell"
# The installed tool finds the installed studio module: the studio starts and prints its address.
"$root/usr/bin/vortell" studio studio.ini --no-open >studio.out 2>studio.err &
studio=$!
for _ in $(seq 100); do
  grep -q '^http://127\.0\.0\.1:' studio.out && break
  kill -0 "$studio" 2>/dev/null || break
  sleep 0.1
done
kill "$studio" 2>/dev/null || true
wait "$studio" || true
grep -q '^http://127\.0\.0\.1:' studio.out || { echo "the installed studio did not start: $(cat studio.err)"; exit 1; }
# The static site, where the web stage built one, whole.
if [ -f "$build/web/site/index.html" ]; then
  diff -r "$build/web/site" "$root/usr/share/vortell/web" >/dev/null || { echo "share/vortell/web is not the site"; exit 1; }
fi
echo "install tree: ok"

#!/bin/sh
# The windows preset on its own (the README's `cmake --workflow --preset windows`) builds the static site
# and packs it as web/: configured afresh, its build has the web stage and its install puts the site's
# folder in web/.
# usage: check_preset_site.sh SOURCE_DIR
set -eu
source=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cmake -S "$source" -B "$out/windows" --preset windows -DVORTELL_WEB_STAGE=ON >"$out/configure.log" 2>&1 ||
  { cat "$out/configure.log"; exit 1; }
ninja -C "$out/windows" -t targets all | grep -q '^vortell_web_stage:' ||
  { echo "the windows preset's build does not build the site"; exit 1; }
grep -q 'file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/web" TYPE DIRECTORY FILES ".*/web/site/")' \
  "$out/windows/cmake_install.cmake" || { echo "the windows preset's package has no web folder"; exit 1; }
echo "windows preset: builds the site and packs it as web/"

#!/bin/sh
# The README's and the Windows README's tables of settings are the schema's, as vortell_docgen prints
# them. Usage: docs_match_schema.sh DOCGEN SOURCE_DIR
set -eu
docgen=$1
source=$2
check() {
  expected=$(mktemp)
  "$docgen" "$1" > "$expected"
  if ! python3 -c 'import sys; sys.exit(0 if open(sys.argv[1], encoding="utf-8").read() in open(sys.argv[2], encoding="utf-8").read() else 1)' "$expected" "$2"; then
    echo "$2 does not hold the settings table that '$docgen $1' prints; paste it in" >&2
    rm -f "$expected"
    exit 1
  fi
  rm -f "$expected"
}
check readme "$source/README.md"
check windows "$source/packaging/windows/README.txt.in"
echo "the tables of settings match the schema"

#!/bin/sh
# Writes the man page from the tool's own help: vortell --help and --version, and each command's help as
# a section of its own, and the settings from the schema. Usage: make_man.sh VORTELL OUT DOCGEN
set -eu
tool=$1
out=$2
docgen=$3
include=$(mktemp)
trap 'rm -f "$include"' EXIT
{
  echo '[COMMANDS]'
  for command in mesh preview grid info set studio; do
    echo ".SS $command"
    echo '.nf'
    "$tool" help "$command" | sed 's/\\/\\\\/g; s/^\./\\\&./'
    echo '.fi'
  done
  "$docgen" man
  echo '[FILES]'
  echo 'The plug-in module lib/vortell/vortell.so beside the installation'"'"'s bin folder; the C header'
  echo 'include/vortell/plugin_abi.h; example settings under share/doc/vortell/examples.'
} > "$include"
help2man --no-info --no-discard-stderr --section=1 --name="run the Vortell helical tube plug-in as a host" \
  --include="$include" --output="$out" "$tool"

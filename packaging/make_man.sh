#!/bin/sh
# Writes the man page from the tool's own help: vortell --help and --version, and each command's help as
# a section of its own, and the settings from the schema. Usage: make_man.sh VORTELL OUT DOCGEN
set -eu
tool=$1
out=$2
docgen=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
include=$work/include
{
  echo '[COMMANDS]'
  for command in mesh preview grid info set get studio; do
    echo ".SS $command"
    echo '.nf'
    # A line that starts with . or ' would be a request to roff.
    "$tool" help "$command" | sed 's/\\/\\\\/g; s/^[.'"'"']/\\\&&/'
    echo '.fi'
  done
  "$docgen" man
  echo '[FILES]'
  echo 'The plug-in module lib/vortell/vortell.so beside the installation'"'"'s bin folder, and beside it'
  echo 'the studio'"'"'s server, vortell_studio.so, which only the studio command loads; the C header'
  echo 'include/vortell/plugin_abi.h; example settings under share/doc/vortell/examples.'
} > "$include"
# help2man reads the help through a filter that leaves out its list of settings: the SETTINGS section
# above says the same from the schema, with each setting's kind.
cat > "$work/vortell" <<WRAPPER
#!/bin/sh
"$tool" "\$@" | sed '/^settings (/,/^\$/d'
WRAPPER
chmod +x "$work/vortell"
help2man --no-info --no-discard-stderr --section=1 --name="run the Vortell helical tube plug-in as a host" \
  --include="$include" --output="$out" "$work/vortell"

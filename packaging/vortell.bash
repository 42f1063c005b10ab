# Bash completion for vortell: the commands, each command's own options, and settings files.
_vortell() {
  local cur prev command
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  command=${COMP_WORDS[1]}
  local commands="mesh preview grid info set studio help"
  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi
  case $prev in
    -o|--output|--plugin) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --format)
      case $command in
        grid) COMPREPLY=($(compgen -W "csv json" -- "$cur")) ;;
        *) COMPREPLY=($(compgen -W "stl obj ply glb 3mf" -- "$cur")) ;;
      esac
      return ;;
    --view) COMPREPLY=($(compgen -W "iso front side top bottom" -- "$cur")); return ;;
    --unit) COMPREPLY=($(compgen -W "micron millimeter centimeter inch foot meter" -- "$cur")); return ;;
    --unset)
      COMPREPLY=($(compgen -W "TotalVortells WidthTop WidthBtm ZPosTop ZPosBtm DemtTop DemtBtm Clockwize VortellAR ShapeNum ShapeRotated ShapeCrystallized ShapeArranged isCylinder" -- "$cur"))
      return ;;
    --size|--scale|--port) return ;;
  esac
  local options="--plugin --help"
  case $command in
    mesh) options+=" -o --output --format --scale --unit --strict --quiet" ;;
    preview) options+=" -o --output --size --view --strict --quiet" ;;
    grid) options+=" -o --output --format --quiet" ;;
    info) options+=" --strict --quiet" ;;
    set) options+=" --unset --quiet" ;;
    studio) options+=" --port --no-open" ;;
    help) COMPREPLY=($(compgen -W "$commands" -- "$cur")); return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -X '!*.ini' -- "$cur") $(compgen -d -- "$cur"))
  fi
}
complete -o filenames -F _vortell vortell

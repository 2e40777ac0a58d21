# Bash completion for sorvex: commands, options, and the values they take.
_sorvex() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local command=${COMP_WORDS[1]}
  if [ "$COMP_CWORD" -eq 1 ]; then
    mapfile -t COMPREPLY < <(compgen -W "render analyze curve info controls demo help --help --version" -- "$cur")
    return
  fi
  local words=""
  case $prev in
    --format) words="wav flac ogg opus aiff caf w64 rf64 au raw" ;;
    --subtype) words="pcm8 pcmu8 pcm16 pcm24 pcm32 float double ulaw alaw vorbis opus mp3" ;;
    --dither) words="tpdf none" ;;
    --trigger)
      # Names with a space come as one word, quoted.
      local IFS=$'\n'
      mapfile -t COMPREPLY < <(compgen -W $'NORMAL\nSEND\\ A\nSEND\\ B\nSEND\\ C\nSEND\\ D\nSEND\\ E\nSEND\\ F\nRECEIVE\\ A\nRECEIVE\\ B\nRECEIVE\\ C\nRECEIVE\\ D\nRECEIVE\\ E\nRECEIVE\\ F' -- "$cur")
      return ;;
    --curve) words="precise classic" ;;
    --link) words="linked unlinked" ;;
    --sc-hpf) words="off" ;;
    --raw-encoding) words="pcm8 pcmu8 pcm16 pcm24 pcm32 float double ulaw alaw" ;;
    --raw-channels) words="1 2" ;;
    --plugin) mapfile -t COMPREPLY < <(compgen -f -X '!*.so' -- "$cur"; compgen -d -- "$cur"); return ;;
    -o | --output-folder)
      if [ "$command" = render ]; then mapfile -t COMPREPLY < <(compgen -d -- "$cur"); else mapfile -t COMPREPLY < <(compgen -f -- "$cur"); fi
      return ;;
    --key | --plot) mapfile -t COMPREPLY < <(compgen -f -- "$cur"); return ;;
    --threshold | --ratio | --expand | --attack | --release | --output | --set | --program | --block | \
      --jobs | -j | --name | --suffix | --knee | --mix | --lookahead | --range | --hold | --raw-rate | \
      --loudness | --true-peak) return ;;
  esac
  if [ -n "$words" ]; then
    mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
    return
  fi
  if [[ $cur == -* ]]; then
    local settings="--threshold --ratio --expand --limit --gate --attack --release --output --trigger --curve --knee
                    --mix --sc-hpf --lookahead --range --hold --link --set --program --plugin"
    case $command in
      render) words="$settings --block --format --subtype --dither --key --plot --json --allow-damaged --quiet -o
                     --raw-rate --raw-channels --raw-encoding --loudness --true-peak
                     --recursive --name --suffix --jobs --skip-existing --overwrite" ;;
      analyze) words="--json --jobs --allow-damaged --quiet --raw-rate --raw-channels --raw-encoding" ;;
      curve) words="$settings -o --quiet" ;;
      info) words="--plugin" ;;
      controls) words="--json" ;;
      demo) words="$settings --quiet" ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "$words --help" -- "$cur")
    return
  fi
  case $command in
    help) mapfile -t COMPREPLY < <(compgen -W "render analyze curve info controls demo" -- "$cur") ;;
    render | analyze | demo) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
  esac
}
complete -o filenames -F _sorvex sorvex

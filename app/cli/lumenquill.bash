# bash completion for lumenquill
_lumenquill() {
  local cur prev words cword
  _init_completion || return
  local cmd="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      transcribe | models) cmd=${words[i]}; break ;;
    esac
  done
  case $cmd in
    "")
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--help' -- "$cur"))
      else
        COMPREPLY=($(compgen -W 'transcribe models' -- "$cur"))
        _filedir
      fi
      ;;
    transcribe)
      case $prev in
        --preset) COMPREPLY=($(compgen -W 'fast balanced accurate' -- "$cur")); return ;;
        --decoding) COMPREPLY=($(compgen -W 'quick thorough' -- "$cur")); return ;;
        -m | --model) COMPREPLY=($(compgen -W "$(lumenquill models list --json 2>/dev/null |
          sed -n 's/.*"name":"\([^"]*\)".*/\1/p')" -- "$cur")); return ;;
        -o | --output-dir) _filedir -d; return ;;
        -f | --format)
          # After a comma, the next name of the list.
          local done="" rest=$cur
          [[ $cur == *,* ]] && { done=${cur%,*},; rest=${cur##*,}; }
          COMPREPLY=($(compgen -P "$done" -W 'txt timed srt vtt json csv tsv lrc md html docx pdf' -- "$rest"))
          compopt -o nospace 2>/dev/null
          return ;;
        -l | --language | -j | --jobs | --max-line-chars) return ;;
      esac
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--preset --model --language --translate --subtitles --max-line-chars
          --skip-silence --decoding --format --output-dir --jobs --json --quiet --help' -- "$cur"))
      else
        _filedir
      fi
      ;;
    models)
      local action="" j
      for ((j = i + 1; j < cword; j++)); do
        [[ ${words[j]} != -* ]] && { action=${words[j]}; break; }
      done
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--json --quiet --help' -- "$cur"))
      elif [[ -z $action ]]; then
        COMPREPLY=($(compgen -W 'list download delete path' -- "$cur"))
      elif [[ $action == download || $action == delete ]]; then
        COMPREPLY=($(compgen -W "$(lumenquill models list --json 2>/dev/null |
          sed -n 's/.*"name":"\([^"]*\)".*/\1/p')" -- "$cur"))
      fi
      ;;
  esac
} && complete -F _lumenquill lumenquill

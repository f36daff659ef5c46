# bash completion for koshadow. The commands and options come from the
# tool's own help at completion time, so they always match the installed tool.

# The names in the "Subcommands:" section of the help, or the options of a
# section's entries ("  -o,--output TEXT  ..." gives -o and --output).
_koshadow_help_words() {
    local what=$1
    shift
    "$@" --help 2>/dev/null | awk -v what="$what" '
        /^[A-Z][A-Za-z ]*:$/ { section = tolower($0); next }
        what == "commands" && section == "subcommands:" && /^  +[a-z]/ { print $1 }
        what == "options" && /^  +-/ {
            n = split($1, names, ",")
            for (i = 1; i <= n; i++) print names[i]
        }'
}

# The values an option takes, where they are a fixed list.
_koshadow_values() {
    case $1 in
        -t | --type) echo "right-down left-down right-up left-up center floor floor-mirror inner" ;;
        --format) echo "png jpeg webp tiff avif" ;;
        --mask) echo "alpha luma any key" ;;
        --preset) echo "contact ambient product" ;;
        --engine) echo "soft pyramid" ;;
        --filter) echo "none sub up average paeth adaptive" ;;
        --fit) echo "cover contain tile" ;;
        --blend) echo "normal multiply" ;;
    esac
}

_koshadow() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local tool=${COMP_WORDS[0]}
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            -*) ;;
            *)
                command=${COMP_WORDS[i]}
                break
                ;;
        esac
    done
    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "$(_koshadow_help_words options "$tool")" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$(_koshadow_help_words commands "$tool")" -- "$cur")
        fi
    elif [[ -n $(_koshadow_values "${COMP_WORDS[COMP_CWORD - 1]}") ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_koshadow_values "${COMP_WORDS[COMP_CWORD - 1]}")" -- "$cur")
    elif [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_koshadow_help_words options "$tool" "$command")" -- "$cur")
    else
        # Images, output files and option values: file names.
        compopt -o default 2>/dev/null
        COMPREPLY=()
    fi
}
complete -F _koshadow koshadow

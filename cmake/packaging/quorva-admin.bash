# bash completion for quorva-admin: its commands and options as its own
# --help lists them (so a new command or option needs nothing here), and
# for PROGRAM or SUITE the numbers and labels of the console directory's
# table (`status --csv` of the --console given, or of the current one).

_quorva_admin_console() {
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --console) printf '%s\n' "${COMP_WORDS[i + 1]}"; return ;;
            --console=*) printf '%s\n' "${COMP_WORDS[i]#--console=}"; return ;;
        esac
    done
}

# The entries as number and label, a line each (the label's CSV quoting
# undone: a label may hold a comma or a quote).
_quorva_admin_programs() {
    local tool=$1 console=$2
    local args=()
    [[ -n $console ]] && args=(--console "$console")
    "$tool" "${args[@]}" status --csv 2>/dev/null | awk 'NR > 1 {
        c = index($0, ","); print substr($0, 1, c - 1)
        rest = substr($0, c + 1); label = ""
        if (substr(rest, 1, 1) != "\"") {
            label = substr(rest, 1, index(rest, ",") - 1)
        } else {
            for (k = 2; k <= length(rest); k++) {
                ch = substr(rest, k, 1)
                if (ch == "\"") {
                    if (substr(rest, k + 1, 1) != "\"") break
                    k++
                }
                label = label ch
            }
        }
        print label
    }'
}

_quorva_admin() {
    local cur prev words cword
    _init_completion -n = || return
    local tool=${words[0]}

    # The command so far: its first word after the global options, and
    # for suite the second.
    local i cmd="" nwords=0 operands=0
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --console) ((i++)) ;;
            -*) ;;
            *)
                if [[ -z $cmd ]]; then
                    cmd=${words[i]}
                elif [[ $cmd == suite && $nwords -eq 1 ]]; then
                    cmd="suite ${words[i]}"
                else
                    ((operands++))
                fi
                ((nwords++))
                ;;
        esac
    done

    if [[ $prev == --console || $prev == --path || $prev == --kit ]]; then
        _filedir -d
        return
    fi
    if [[ $cur == --console=* ]]; then
        cur=${cur#--console=}
        _filedir -d
        return
    fi

    local commands
    commands=$("$tool" --help 2>/dev/null |
        awk '/^Commands:/ {on = 1; next} on && /^$/ {exit}
             on {sub(/^  /, ""); split($0, f, "  "); print f[1]}')
    if [[ -z $cmd || $cmd == help ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--console --help --version' -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$(printf '%s\n' "$commands" | awk '{print $1}' | sort -u)" -- "$cur"))
        fi
        return
    fi
    if [[ $cmd == suite ]]; then
        COMPREPLY=($(compgen -W "$(printf '%s\n' "$commands" | awk '$1 == "suite" {print $2}')" -- "$cur"))
        return
    fi

    local help
    help=$("$tool" $cmd --help 2>/dev/null) || return
    if [[ $cur == -* ]]; then
        local opts
        opts=$(printf '%s\n' "$help" | awk '/^Options:/ {on = 1; next}
            on && /^  --/ {print $1}')
        COMPREPLY=($(compgen -W "$opts --console --help" -- "$cur"))
        return
    fi
    # An option's value: the choices its help writes as a|b.
    if [[ $prev == --* ]]; then
        local value
        value=$(printf '%s\n' "$help" | awk -v o="$prev" '$1 == o {print $2}')
        if [[ $value == *'|'* ]]; then
            COMPREPLY=($(compgen -W "${value//|/ }" -- "$cur"))
            return
        fi
        [[ -n $value ]] && return
    fi
    # An operand named PROGRAM or SUITE (or PROGRAM|--all, which --all
    # stands for): an entry of the table.
    local usage operand
    usage=$(printf '%s\n' "$help" | head -n 1)
    usage=${usage#*" $cmd"}
    read -r -a operand <<<"${usage//[\[\]]/}"
    case ${operand[operands]} in
        PROGRAM | SUITE | 'PROGRAM|--all')
            # Matched by hand: compgen -W would take a label's quotes and
            # blanks for its own.
            local entry
            while IFS= read -r entry; do
                [[ $entry == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$entry")")
            done < <(_quorva_admin_programs "$tool" "$(_quorva_admin_console)")
            ;;
        FILE | LOGDIR) _filedir ;;
    esac
} &&
    complete -F _quorva_admin quorva-admin

# SPDX-License-Identifier: GPL-3.0-or-later
# bash completion for vure-cli: commands, options, parameter names and ports.

_vure_cli_ports()
{
    local port
    for port in /dev/ttyACM* /dev/ttyUSB* /dev/ttyS* /dev/serial/by-id/*; do
        [ -e "$port" ] && printf '%s\n' "$port"
    done
}

_vure_cli()
{
    local cur prev words cword
    _init_completion || return

    local commands="ports parameters get set send store restore export-ini import-ini \
export-script run-script trace"
    local options="--port --baud --bank --verbose --help"

    case "$prev" in
        --port)
            COMPREPLY=($(compgen -W "$(_vure_cli_ports)" -- "$cur"))
            return
            ;;
        --baud)
            COMPREPLY=($(compgen -W "4800 9600 14400 19200 38400 57600 115200" -- "$cur"))
            return
            ;;
        --bank | --delay | --count)
            return
            ;;
        --csv)
            _filedir csv
            return
            ;;
        --types)
            local names
            names=$("${words[0]}" parameters 2>/dev/null)
            local prefix="${cur%,*}"
            [ "$prefix" = "$cur" ] && prefix="" || prefix="$prefix,"
            COMPREPLY=($(compgen -P "$prefix" -W "$names" -- "${cur##*,}"))
            compopt -o nospace
            return
            ;;
    esac

    # The command is the first word that is neither an option nor an option's value.
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            --port | --baud | --bank | --types | --delay | --count | --csv) ((i++)) ;;
            -*) ;;
            *)
                command="${words[i]}"
                break
                ;;
        esac
    done

    if [[ "$cur" == -* ]]; then
        case "$command" in
            trace) options="$options --types --delay --count --csv" ;;
            run-script) options="$options --dry-run" ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    case "$command" in
        "")
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
            ;;
        get | set)
            COMPREPLY=($(compgen -W "$("${words[0]}" parameters 2>/dev/null)" -- "$cur"))
            ;;
        export-ini | import-ini)
            _filedir ini
            ;;
        export-script | run-script)
            _filedir zev
            ;;
    esac
} &&
    complete -F _vure_cli vure-cli

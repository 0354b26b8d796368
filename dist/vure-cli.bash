# SPDX-License-Identifier: GPL-3.0-or-later
# bash completion for vure-cli: commands, options, parameter names and ports.

_vure_cli_ports()
{
    local port
    for port in /dev/ttyACM* /dev/ttyUSB* /dev/ttyS* /dev/serial/by-id/*; do
        [ -e "$port" ] && printf '%s\n' "$port"
    done
    # A port server on another machine: the scheme, then HOST:PORT by hand.
    printf '%s\n' rfc2217:// tcp://
}

_vure_cli()
{
    local cur prev words cword
    # Port addresses hold colons: one word, not three.
    _init_completion -n : || return

    local commands="ports parameters get set send store restore export-ini import-ini diff \
export-script run-script trace capture step tune bode scan udev-rule"
    # Options every command takes, then those of one command (as vure-cli --help lists them).
    local options="--port --baud --address --verbose --stop-on-exit --help --version"
    # Options followed by a value.
    local valued="--port|--baud|--address|--bank|--types|--delay|--count|--csv|--seconds|--trigger|\
--pre|--to|--from|--by|--overshoot|--step|--amplitude|--offset|--points|--addresses|--bauds|\
--output-dir|--rules-dir"

    case "$prev" in
        --port)
            COMPREPLY=($(compgen -W "$(_vure_cli_ports)" -- "$cur"))
            __ltrim_colon_completions "$cur"
            [ "${#COMPREPLY[@]}" = 1 ] && [[ $COMPREPLY == *:// ]] && compopt -o nospace
            return
            ;;
        --baud)
            COMPREPLY=($(compgen -W "4800 9600 14400 19200 38400 57600 115200" -- "$cur"))
            return
            ;;
        --csv)
            _filedir csv
            return
            ;;
        --rules-dir | --output-dir)
            _filedir -d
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
    # Any other value: nothing to offer.
    if [[ "$prev" == @($valued) ]]; then
        return
    fi

    # The command is the first word that is neither an option nor an option's value; then the
    # words after it.
    local command="" i
    local -a arguments=()
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            -*) [[ "${words[i]}" == @($valued) ]] && ((i++)) ;;
            *)
                if [ -z "$command" ]; then
                    command="${words[i]}"
                else
                    arguments+=("${words[i]}")
                fi
                ;;
        esac
    done

    if [[ "$cur" == -* ]]; then
        case "$command" in
            get | set) options="$options --bank --json --stop-on-first-failure" ;;
            diff | import-ini | store | restore) options="$options --json --stop-on-first-failure" ;;
            export-ini) options="$options --output-dir --json --stop-on-first-failure" ;;
            scan) options="$options --addresses --bauds --json" ;;
            run-script) options="$options --dry-run" ;;
            trace) options="$options --types --delay --count --csv" ;;
            capture) options="$options --types --seconds --count --csv --trigger --pre" ;;
            step) options="$options --to --from --by --seconds --csv --json --hold --no-ramp" ;;
            tune) options="$options --overshoot --step --apply --closest" ;;
            bode) options="$options --from --to --amplitude --offset --points --csv --json" ;;
            udev-rule) options="$options --install --rules-dir" ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    case "$command" in
        "")
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
            ;;
        get)
            COMPREPLY=($(compgen -W "$("${words[0]}" parameters 2>/dev/null)" -- "$cur"))
            ;;
        set)
            # A parameter, then its value.
            [ ${#arguments[@]} -eq 0 ] &&
                COMPREPLY=($(compgen -W "$("${words[0]}" parameters 2>/dev/null)" -- "$cur"))
            ;;
        step)
            [ ${#arguments[@]} -eq 0 ] && COMPREPLY=($(compgen -W "velocity current position" -- "$cur"))
            ;;
        tune)
            [ ${#arguments[@]} -eq 0 ] && COMPREPLY=($(compgen -W "velocity position" -- "$cur"))
            ;;
        bode)
            [ ${#arguments[@]} -eq 0 ] && COMPREPLY=($(compgen -W "velocity current position" -- "$cur"))
            ;;
        export-ini | import-ini | diff)
            _filedir ini
            ;;
        export-script | run-script)
            _filedir zev
            ;;
    esac
} &&
    complete -F _vure_cli vure-cli

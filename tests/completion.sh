#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The bash completion against vure-cli --help: it offers every command the help lists and every
# option, each after a command that takes it.
set -euo pipefail
cli=$1
completion=$2
PATH="$(dirname "$cli"):$PATH"
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
# shellcheck disable=SC1090
source "$completion"

# What the completion offers when the last word is being typed.
offered() {
    COMP_WORDS=(vure-cli "$@")
    COMP_CWORD=$#
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _vure_cli vure-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort -u
}

help=$(vure-cli --help)
listed_commands=$(printf '%s\n' "$help" | sed -n '/^Commands:/,/^Options:/p' | grep '^  [a-z]' |
    tr '|' '\n' | awk '$1 ~ /^[a-z][a-z-]*$/ { print $1 }' | sort -u)
listed_options=$(printf '%s\n' "$help" | sed -n '/^Options:/,$p' | grep -oE '^  (-[a-z], )?--[a-z-]+' |
    grep -oE -- '--[a-z-]+' | grep -v -- '--help-all' | sort -u)

fail=0
commands=$(offered "")
if [ "$commands" != "$listed_commands" ]; then
    echo "commands offered differ from the help's:"
    diff <(echo "$listed_commands") <(echo "$commands") || true
    fail=1
fi
options=$(for command in "" $commands; do offered $command --; done | sort -u)
missing=$(comm -23 <(echo "$listed_options") <(echo "$options"))
if [ -n "$missing" ]; then
    echo "options never offered: $missing"
    fail=1
fi
[ "$(offered step "" | tr '\n' ' ')" = "current position velocity " ] || {
    echo "step: $(offered step "")"
    fail=1
}
[ "$(offered tune "" | tr '\n' ' ')" = "position velocity " ] || {
    echo "tune: $(offered tune "")"
    fail=1
}
[ "$(offered --port x udev-rule --i)" = "--install" ] || {
    echo "udev-rule --i: $(offered --port x udev-rule --i)"
    fail=1
}
[ "$(offered --port rf)" = "rfc2217://" ] || {
    echo "--port rf: $(offered --port rf)"
    fail=1
}
exit $fail

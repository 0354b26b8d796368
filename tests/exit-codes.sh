#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Each program's exit codes are the same in its --help, its manual page and the README's table.
set -euo pipefail
source=$1
shift
fail=0
column=2
for program in "$@"; do
    name=$(basename "$program")
    help=$(QT_QPA_PLATFORM=offscreen "$program" --help | sed -n '/^Exit codes:/,$p' |
        sed -n 's/^  \([0-9][0-9]*\( + N\)\{0,1\}\) .*/\1/p' | paste -sd ' ')
    manual=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$source/dist/man/$name.1.in" |
        sed -n 's/^\.B \([0-9][0-9]*\( + signal\)\{0,1\}\)$/\1/p' | sed 's/ + signal/ + N/' |
        paste -sd ' ')
    readme=$(awk -F' *\\| *' -v c=$((column + 1)) '/^\| code \|/ { on = 1; next }
        on && /^\|---/ { next } on && /^\|/ { if ($c != "") print $2; next } { on = 0 }' \
        "$source/README.md" | paste -sd ' ')
    column=$((column + 1))
    if [ -z "$help" ] || [ "$help" != "$manual" ] || [ "$help" != "$readme" ]; then
        echo "$name: --help [$help], manual page [$manual], README [$readme]"
        fail=1
    fi
done
exit "$fail"

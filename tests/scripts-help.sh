#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every script answers --help with its usage and exit 0, before it installs or builds anything.
set -euo pipefail
cd "$1"
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
for tool in cmake apt-get sudo dpkg-query cpack ctest lintian; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 1\n' "$tool" "$stubs" >"$stubs/$tool"
    chmod +x "$stubs/$tool"
done
for script in scripts/*.sh; do
    for flag in --help -h; do
        out=$(PATH="$stubs:$PATH" bash "$script" "$flag") || {
            echo "$script $flag: exit $?"
            exit 1
        }
        case "$out" in
        "usage: $script"*) ;;
        *)
            echo "$script $flag: no usage line: ${out%%$'\n'*}"
            exit 1
            ;;
        esac
    done
done
if [ -e "$stubs/called" ]; then
    echo "--help ran: $(cat "$stubs/called")"
    exit 1
fi

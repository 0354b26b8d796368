#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every script answers --help with its usage and exit 0, before it installs or builds anything.
set -euo pipefail
cd "$1"
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
for tool in cmake apt-get sudo dpkg-query dpkg-buildpackage dpkg-parsechangelog ctest lintian; do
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

# Neither root nor sudo: the missing packages are named, and nothing is tried.
bare=$(mktemp -d)
trap 'rm -rf "$stubs" "$bare"' EXIT
printf '#!/bin/sh\necho 1000\n' >"$bare/id"
printf '#!/bin/sh\nexit 1\n' >"$bare/dpkg-query"
chmod +x "$bare/id" "$bare/dpkg-query"
for tool in awk dirname grep sed tr; do
    ln -s "$(command -v $tool)" "$bare/$tool"
done
if said=$(PATH="$bare" /bin/bash scripts/install-deps.sh 2>&1); then
    echo "install-deps without root or sudo: exit 0"
    exit 1
fi
case "$said" in
*"as root, run: apt-get install build-essential debhelper cmake libqcustomplot-dev qt6-base-dev"*) ;;
*)
    echo "install-deps without root or sudo said: $said"
    exit 1
    ;;
esac

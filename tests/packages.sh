#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the Debian packages in a folder as a packager would: the window in vure, the programs
# that need no desktop in vure-tools, which depends on no window-system library, and each with
# its documentation and debug symbols.
set -euo pipefail
dir=$1
fail=0
say() {
    echo "$*"
    fail=1
}
deb() { ls "$dir"/"$1"_*.deb; }
contents() { dpkg-deb -c "$(deb "$1")" | awk '{ print $6 }' | sed 's|^\./|/|'; }
# Lists are read whole before they are searched: grep -q would end a pipe early, and pipefail
# would take its writer's SIGPIPE for a failure.
has() {
    local list
    list=$(contents "$1")
    grep -qx "$2" <<<"$list" || say "$1 lacks $2"
}
for file in /usr/bin/vure /usr/share/applications/io.github.vure.foc.desktop \
    /usr/share/metainfo/io.github.vure.foc.metainfo.xml /usr/share/man/man1/vure.1.gz \
    /usr/share/icons/hicolor/scalable/apps/io.github.vure.foc.svg \
    /usr/share/doc/vure/README.md.gz /usr/share/doc/vure/changelog.gz /usr/share/doc/vure/copyright; do
    has vure "$file"
done
for file in /usr/bin/vure-cli /usr/bin/vure-sim /usr/libexec/vure/vure-guard \
    /usr/share/man/man1/vure-cli.1.gz /usr/share/man/man1/vure-sim.1.gz \
    /usr/share/bash-completion/completions/vure-cli /usr/share/doc/vure-tools/copyright \
    /usr/share/doc/vure-tools/examples/70-vure-serial.rules; do
    has vure-tools "$file"
done
# No program in two packages.
both=$(comm -12 <(contents vure | grep -v '/$' | sort) <(contents vure-tools | grep -v '/$' | sort))
[ -z "$both" ] || say "in both packages: $both"

version=$(dpkg-deb -f "$(deb vure)" Version)
depends=$(dpkg-deb -f "$(deb vure)" Depends)
case "$depends" in
*"vure-tools (= $version)"*) ;;
*) say "vure does not depend on vure-tools (= $version): $depends" ;;
esac
tools=$(dpkg-deb -f "$(deb vure-tools)" Depends)
case "$tools" in
*libqt6core6*) ;;
*) say "vure-tools does not depend on Qt Core: $tools" ;;
esac
if grep -Eq 'libqt6(gui|widgets|printsupport)|libqcustomplot|libgl|libx|libwayland|libfontconfig' <<<"$tools"; then
    say "vure-tools depends on a window-system library: $tools"
fi

# debhelper's debug packages: symbols by build id, compressed, not executable.
for package in vure vure-tools; do
    dbgsym=$(ls "$dir/$package"-dbgsym_*.deb 2>/dev/null) || {
        say "no $package-dbgsym"
        continue
    }
    dpkg-deb -c "$dbgsym" | awk '$6 ~ /\.debug$/ && $1 != "-rw-r--r--" { bad = 1 } END { exit bad }' ||
        say "$package-dbgsym: a symbol file is not 0644"
    unpacked=$(mktemp -d)
    dpkg-deb -x "$dbgsym" "$unpacked"
    sections=$(find "$unpacked" -name '*.debug' -print0 | xargs -0 -r readelf -S -W 2>/dev/null)
    grep -q '\.debug_info.*C' <<<"$sections" || say "$package-dbgsym: debug sections not compressed"
    rm -rf "$unpacked"
done
[ "$fail" -eq 0 ] && echo "packages split and complete: $(cd "$dir" && ls ./*.deb | sed 's|^\./||' | tr '\n' ' ')"
exit "$fail"

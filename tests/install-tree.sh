#!/usr/bin/env sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a temporary prefix and checks the tree as a desktop and a packager
# would: the programs, the menu entry, the AppStream data, the icons, the manual pages, the
# completion, the licence and changelog, each accepted by its validator; and no udev rule where
# udev would read it (the generic one is only an example).
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
check() {
    if [ ! -f "$prefix/$1" ]; then
        echo "missing: $1"
        fail=1
    fi
}
for program in vure vure-cli vure-sim; do
    check "bin/$program"
done
for unwanted in vure-bench vure-bench-paint vure-screenshots tst_vure; do
    if [ -e "$prefix/bin/$unwanted" ]; then
        echo "installed, but not for users: bin/$unwanted"
        fail=1
    fi
done
id=io.github.vure.foc
check "share/applications/$id.desktop"
check "share/metainfo/$id.metainfo.xml"
check "share/icons/hicolor/scalable/apps/$id.svg"
for size in 16 22 24 32 48 64 128 256; do
    check "share/icons/hicolor/${size}x${size}/apps/$id.png"
done
for page in vure vure-cli vure-sim; do
    check "share/man/man1/$page.1.gz"
done
check "share/bash-completion/completions/vure-cli"
check "share/doc/vure/copyright"
check "share/doc/vure/changelog.gz"
check "share/doc/vure/README.md"
check "share/doc/vure/examples/70-vure-serial.rules"
if [ -e "$prefix/lib/udev" ] || [ -e "$prefix/etc" ]; then
    echo "installed a udev rule where udev reads it"
    fail=1
fi
[ "$fail" -eq 0 ] || exit 1

desktop-file-validate "$prefix/share/applications/$id.desktop"
appstreamcli validate --pedantic --no-net "$prefix/share/metainfo/$id.metainfo.xml"
for page in vure vure-cli vure-sim; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        echo "$page.1: $warnings"
        exit 1
    fi
done
bash -n "$prefix/share/bash-completion/completions/vure-cli"
grep -q '^License: GPL-3+' "$prefix/share/doc/vure/copyright"
# The changelog's newest entry is this version's.
zcat "$prefix/share/doc/vure/changelog.gz" | head -n 1 | grep -q "^vure ($(sed -n 's/^project(vure VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")) "
echo "install tree complete and valid"

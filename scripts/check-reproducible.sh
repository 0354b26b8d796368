#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the packages a second time, elsewhere and otherwise, and compares them byte for byte
# with a first build: the same tree must give the same packages.
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    cat <<'USAGE'
usage: scripts/check-reproducible.sh [--help] [DIR]
Builds the source and binary packages again in another folder, with another umask, time zone and
locale, and compares each package with the one in DIR (build-package/ by default, built first
when it holds none). Exit 0 when every package is identical; otherwise names the files that
differ and exits 1.
USAGE
    exit 0
fi
cd "$(dirname "$0")/.."
first=$(realpath -m "${1:-build-package}")
ls "$first"/*.changes >/dev/null 2>&1 || scripts/package.sh "$first"
second=$(mktemp -d)
trap 'rm -rf "$second"' EXIT
# No space in the folder's name: that would turn off dpkg-buildflags' mapping of the build path.
(umask 0002 && TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 scripts/package.sh "$second/another-folder") \
    >"$second/build.log" 2>&1 || { tail -n 40 "$second/build.log"; exit 1; }

# The .buildinfo and .changes name the build's date and environment: only what they list counts.
fail=0
for package in "$first"/*.dsc "$first"/*.tar.* "$first"/*.deb; do
    name=$(basename "$package")
    other="$second/another-folder/$name"
    if [ ! -f "$other" ]; then
        echo "$name: not made by the second build"
        fail=1
    elif ! cmp -s "$package" "$other"; then
        echo "$name: differs"
        fail=1
        case $name in
        *.deb)
            for build in 1 2; do
                file=$package && [ $build = 2 ] && file=$other
                mkdir -p "$second/x$build" && rm -rf "${second:?}/x$build/"*
                dpkg-deb -R "$file" "$second/x$build"
                dpkg-deb -c "$file" >"$second/x$build.list"
            done
            diff -r -q "$second/x1" "$second/x2" | sed 's/^/  /' || true
            diff "$second/x1.list" "$second/x2.list" | sed 's/^/  /' | head -n 20 || true
            ;;
        esac
    fi
done
[ "$fail" -eq 0 ] && echo "reproducible: $(cd "$first" && ls ./*.dsc ./*.tar.* ./*.deb | sed 's|^\./||' | tr '\n' ' ')"
exit "$fail"

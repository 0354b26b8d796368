#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian source package and its binary packages from a clean copy of this tree, as
# a distribution would: dpkg-buildpackage -us -uc. Leaves them in build-package/.
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    cat <<'USAGE'
usage: scripts/package.sh [--help] [DIR]
Builds the Debian source package (.dsc, .tar.xz) and the binary packages vure, vure-tools and
their debug symbols with dpkg-buildpackage -us -uc, from a clean copy of this tree (the files
git knows of, or the tree without its build folders), into DIR (build-package/ by default;
what else DIR holds is left alone).
USAGE
    exit 0
fi
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build-package}")
scripts/install-deps.sh dpkg-dev debhelper
version=$(dpkg-parsechangelog -S Version)

# Only what an earlier run left: DIR may be a folder of the user's.
rm -rf "$out/src" "$out/build.log" "$out"/vure_* "$out"/vure-*_*
mkdir -p "$out/src/vure-$version"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # Tracked and new files as they stand, without what git ignores (the build folders).
    git ls-files -z --cached --others --exclude-standard | sort -zu |
        while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
        tar --null -T - -cf - | tar -xf - -C "$out/src/vure-$version"
else
    tar --exclude='./build*' -cf - . | tar -xf - -C "$out/src/vure-$version"
fi
# The source package records modes: the same whatever the umask made of the copy.
chmod -R u+rwX,go+rX,go-w "$out/src/vure-$version"
# The whole log in build.log; on the terminal, its steps and what was built.
echo "building vure $version: the log is in $out/build.log"
(cd "$out/src/vure-$version" && dpkg-buildpackage -us -uc -Jauto) 2>&1 | tee "$out/build.log" |
    grep -E --line-buffered '^(dpkg-[a-z]+: info|   dh_[a-z_]+|\[ *[0-9]+%\] Built target)' || {
    tail -n 40 "$out/build.log"
    exit 1
}
mv "$out"/src/vure_* "$out"/src/vure-*_* "$out"/
rm -rf "$out/src"
ls "$out"/*.dsc "$out"/*.deb

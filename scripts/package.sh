#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package and its debug symbols as a distribution builds one: Debian's
# hardening flags from dpkg-buildflags, without the tests and benchmarks. Writes
# build-package/vure_VERSION_ARCH.deb and vure-dbgsym_VERSION_ARCH.ddeb.
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    cat <<'EOF'
usage: scripts/package.sh [--help]
Builds the Debian package and its debug symbols as a distribution builds one, into
build-package/.
EOF
    exit 0
fi
cd "$(dirname "$0")/.."
scripts/install-deps.sh dpkg-dev
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
# CMake reads CXXFLAGS and LDFLAGS; the preprocessor's (fortify) go with the compiler's.
export CXXFLAGS="$CPPFLAGS $CXXFLAGS"
cmake --fresh --preset package >/dev/null
cmake --build --preset package -j"$(nproc)"
rm -f build-package/*.deb build-package/*.ddeb
(cd build-package && cpack -G DEB >/dev/null)

# CPack lists the symbol files' md5 sums under its staging paths and leaves the package without
# a documentation folder: both mended as debhelper makes its dbgsym packages.
ddeb=$(ls build-package/vure-dbgsym_*.ddeb)
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
dpkg-deb -R "$ddeb" "$staging/root"
(cd "$staging/root" && find usr -type f -printf '%P\0' | sort -z |
    (cd usr && xargs -0 md5sum) | sed 's|  |  usr/|' >DEBIAN/md5sums)
mkdir -p "$staging/root/usr/share/doc"
ln -s vure "$staging/root/usr/share/doc/vure-dbgsym"
dpkg-deb --root-owner-group -Zxz -b "$staging/root" "$ddeb" >/dev/null
ls build-package/*.deb build-package/*.ddeb

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs all tests.
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    cat <<'EOF'
usage: scripts/test.sh [--help]
Installs what the build and the checks need, builds everything with AddressSanitizer and
UndefinedBehaviorSanitizer, runs the fuzz targets, builds and judges the Debian package, and runs
every test. Exit 0 when all of it passed.
EOF
    exit 0
fi
cd "$(dirname "$0")/.."
scripts/install-deps.sh desktop-file-utils appstream man-db clang fonts-dejavu-core lintian bash-completion ser2net
# Warnings are errors here (the preset), so none is left behind.
cmake --preset asan
cmake --build --preset asan -j"$(nproc)"
# The fuzz targets and the package first, so that the test runner's summary is the last word.
scripts/fuzz.sh
# The Debian package as a distribution builds it, judged by lintian: no error, no warning.
scripts/package.sh
lintian --pedantic --fail-on error,warning build-package/vure_*.deb build-package/vure-dbgsym_*.ddeb
# Every sanitizer report fails the run (the preset's sanitizer options).
ctest --preset asan -j"$(nproc)"

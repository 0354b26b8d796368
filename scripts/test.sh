#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs all tests.
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    cat <<'EOF'
usage: scripts/test.sh [--help]
Installs what the build and the checks need, builds everything with AddressSanitizer and
UndefinedBehaviorSanitizer, runs the fuzz targets, builds the Debian packages twice and judges
them, and runs every test. Exit 0 when all of it passed.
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
# The Debian source and binary packages as a distribution builds them, judged by lintian (no
# error, no warning), split as they should be, and the same when built again elsewhere.
scripts/package.sh
lintian --pedantic --fail-on error,warning build-package/vure_*.changes
tests/packages.sh build-package
scripts/check-reproducible.sh build-package
# Every sanitizer report fails the run (the preset's sanitizer options).
ctest --preset asan -j"$(nproc)"

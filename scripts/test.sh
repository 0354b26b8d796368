#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs all tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh desktop-file-utils appstream man-db clang
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVURE_SANITIZE=ON
cmake --build build-asan -j"$(nproc)"
# The fuzz targets first, so that the test runner's summary is the last word.
scripts/fuzz.sh
# Every sanitizer report fails the run.
export ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd build-asan
ctest --output-on-failure -j"$(nproc)"

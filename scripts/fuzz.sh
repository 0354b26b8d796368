#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz targets with clang's libFuzzer and runs each for a bounded time (20 s, or
# VURE_FUZZ_SECONDS) on a copy of its seed corpus in fuzz/corpus/. A finding fails the run and
# names the reproducer: build-fuzz/fuzz/fuzz_TARGET REPRODUCER replays it.
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    cat <<'EOF'
usage: scripts/fuzz.sh [--help]
Builds the fuzz targets (clang, libFuzzer) and runs each for VURE_FUZZ_SECONDS (20) seconds on a
copy of its seed corpus; a finding fails the run and names its reproducer.
EOF
    exit 0
fi
cd "$(dirname "$0")/.."
seconds=${VURE_FUZZ_SECONDS:-20}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" >/dev/null
findings="$PWD/build-fuzz/findings"
mkdir -p "$findings"
for target in replies script import telnet; do
    work=$(mktemp -d)
    log="$findings/$target.log"
    # Leak checks belong to the sanitizer tests; here they would only see Qt's caches.
    if ! "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -detect_leaks=0 \
        -artifact_prefix="$findings/$target-" "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
        tail -n 40 "$log"
        echo "fuzz: finding in fuzz_$target, reproducer:"
        grep -o 'Test unit written to .*' "$log" || true
        rm -rf "$work"
        exit 1
    fi
    echo "fuzz_$target: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log")"
    rm -rf "$work"
done

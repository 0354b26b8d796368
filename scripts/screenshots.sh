#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Grabs the window on every tab, connected to a virtual module, into screenshots/.
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    cat <<'EOF'
usage: scripts/screenshots.sh [--help] [FOLDER]
Builds the window and grabs it on every tab, connected to a virtual module, into FOLDER
(screenshots/).
EOF
    exit 0
fi
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target vure-screenshots >/dev/null
QT_QPA_PLATFORM=offscreen build/app/vure-screenshots "${1:-screenshots}" | grep -v '^Debug: '

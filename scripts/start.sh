#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds and starts the tool. With no arguments it connects to a virtual module started in the
# background (stopped again when the window closes); arguments go to vure itself, e.g.
#   scripts/start.sh --port ttyACM0            (module on its USB port)
#   scripts/start.sh --port ttyUSB0 --baud 9600 (module on a serial line)
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    cat <<'EOF'
usage: scripts/start.sh [--help] [VURE OPTIONS]
Installs what the build needs, builds the window, vure-cli and the virtual module, and starts the
window. Without options it connects to a virtual module started in the background (stopped again
when the window closes); options go to vure itself, e.g.
  scripts/start.sh --port ttyACM0             (a module on its USB port)
  scripts/start.sh --port ttyUSB0 --baud 9600 (a module on a serial line)
build/app/vure --help lists vure's options once it is built.
EOF
    exit 0
fi
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# One translation unit per library (unity build): the first start compiles in about a third of
# the time a full build of every test takes.
cmake --preset release -DCMAKE_UNITY_BUILD=ON >/dev/null
# What it runs (the window and the virtual module) and vure-cli, which the README uses next; the
# build's progress shows, a first build takes minutes.
echo "start: building the window, vure-cli and the virtual module (minutes the first time)" >&2
cmake --build build -j"$(nproc)" --target vure vure-cli vure-sim

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
    echo "start: no display found (DISPLAY is not set); running without a visible window" >&2
    export QT_QPA_PLATFORM=offscreen
fi

if [ $# -gt 0 ]; then
    exec build/app/vure "$@"
fi

fifo=$(mktemp -u /tmp/vure-sim.XXXXXX)
mkfifo "$fifo"
build/sim/vure-sim >"$fifo" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; rm -f "$fifo"' EXIT
read -r port <"$fifo"
echo "start: virtual module on $port" >&2
# In the background, so that a stop signal reaches this script at once (a command in the
# foreground would delay it until the window closed): it closes the window, then the module.
build/app/vure --port "$port" &
window=$!
trap 'kill -TERM "$window" 2>/dev/null || true' TERM INT HUP
# wait returns early for a trapped signal; the window's own status comes with the last one.
status=0
while kill -0 "$window" 2>/dev/null; do
    if wait "$window"; then status=0; else status=$?; fi
done
exit "$status"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the build needs, if any is missing. Uses sudo when not root.
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    cat <<'EOF'
usage: scripts/install-deps.sh [--help] [PACKAGE...]
Installs the Debian packages the build needs (and the PACKAGEs named), those that are missing,
with apt-get: as root, or through sudo otherwise.
EOF
    exit 0
fi
# The build's own come from the Build-Depends of debian/control, without versions or
# alternatives; debhelper-compat is debhelper's.
build_depends=$(awk '/^Build-Depends:/ { on = 1; sub(/^Build-Depends:/, ""); print; next }
                     on && /^[ \t]/ { print; next } { on = 0 }' "$(dirname "$0")/../debian/control" |
    tr ',' '\n' | sed -e 's/[(|].*//' -e 's/ //g' -e 's/^debhelper-compat$/debhelper/' | grep -v '^$')
read -r -d '' -a packages < <(printf '%s\n' build-essential $build_depends "$@") || true
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "install-deps: these packages are missing and this is neither root nor a user with" >&2
        echo "sudo; as root, run: apt-get install ${missing[*]}" >&2
        exit 1
    fi
    sudo=(sudo)
fi
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"

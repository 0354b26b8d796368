#!/usr/bin/env sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Every source, build and script file names its licence in its first lines (the Debian control
# files and changelog have no room for it: the copyright file covers them).
set -eu
cd "$1"
missing=$(find app bench debian dist fuzz link module monitor panel scripts sim tasks tests widgets \
    -path tests/data -prune -o -path fuzz/corpus -prune -o -type f \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.ui' -o -name '*.qrc' -o -name CMakeLists.txt \
       -o -name '*.sh' -o -name '*.py' -o -name '*.in' -o -name '*.bash' -o -name '*.rules' \
       -o -name '*.desktop' -o -path debian/rules \) -print |
    while read -r file; do
        head -n 3 "$file" | grep -q 'SPDX-License-Identifier: ' || echo "$file"
    done)
if [ -n "$missing" ]; then
    echo "no SPDX-License-Identifier line in:"
    echo "$missing"
    exit 1
fi

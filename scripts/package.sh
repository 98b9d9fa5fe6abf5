#!/usr/bin/env bash
# package.sh [BUILD_DIR]: builds a Release Mirelo without tests and benchmarks
# (in build-package by default) and makes its Debian package there with CPack.
# Prints the path of the .deb on the last line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-package}
"$root/scripts/setup.sh"

"$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DMIRELO_BUILD_TESTS=OFF -DMIRELO_BUILD_BENCH=OFF
rm -f "$dir"/mirelo_*.deb
(cd "$dir" && cpack -G DEB -B "$dir" >&2)
ls "$dir"/mirelo_*.deb

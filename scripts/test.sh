#!/usr/bin/env bash
# Installs what is missing, builds Mirelo and runs the whole test suite:
# once in an ordinary build, once under AddressSanitizer and UBSan; then
# builds the fuzz targets with clang and runs each once over its corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

jobs=$(nproc)
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

"$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DMIRELO_SANITIZE=ON -DMIRELO_BUILD_BENCH=OFF
(cd "$root/build-asan" && ctest --output-on-failure -j "$jobs")

"$root/scripts/build.sh" "$root/build-fuzz" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMIRELO_FUZZ=ON -DMIRELO_BUILD_TESTS=OFF -DMIRELO_BUILD_BENCH=OFF -DMIRELO_BUILD_PROGRAMS=OFF
(cd "$root/build-fuzz" && ctest --output-on-failure -j "$jobs")

#!/usr/bin/env bash
# Installs what is missing, builds Mirelo and starts its window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} && -z ${QT_QPA_PLATFORM:-} ]]; then
    echo "mirelo: no display to show the window on; without one, run the same batch headless: $root/build/src/app/mirelo-batch --command all urls.txt" >&2
    exit 1
fi
exec "$root/build/src/app/mirelo" "$@"

#!/usr/bin/env bash
# Installs what is missing, builds Mirelo and starts its window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
no_display() {
    echo "mirelo: no display to show the window on; without one, run the same batch headless: $root/build/src/app/mirelo-batch --command all urls.txt" >&2
    exit 1
}
if [[ -z ${QT_QPA_PLATFORM:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    [[ -n ${DISPLAY:-} ]] || no_display
    xdpyinfo >/dev/null 2>&1 || no_display
fi
exec "$root/build/src/app/mirelo" "$@"

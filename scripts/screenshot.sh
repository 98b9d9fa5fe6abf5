#!/usr/bin/env bash
# screenshot.sh [BUILD_DIR] [OUTPUT.png]: starts the window on a virtual X
# screen (Xvfb) the size of the window, types a few addresses into the list
# and saves a picture of the screen, by default docs/screenshot.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
output=$(realpath -m "${2:-$root/docs/screenshot.png}")
program=$build/src/app/mirelo
if [[ ! -x $program ]]; then
    echo "screenshot: $program is not built; run scripts/build.sh first" >&2
    exit 1
fi
mkdir -p "$(dirname "$output")"

export program output
# The window is 487 x 297 pixels; with no window manager it fills the screen.
xvfb-run -a -s "-screen 0 487x297x24" bash -c '
    set -euo pipefail
    "$program" --type "www.example.com\nwww.example.org\nwww.example.net，blog.example.org\n" &
    pid=$!
    trap "kill $pid 2>/dev/null || true" EXIT
    for _ in $(seq 100); do
        xwininfo -root -tree | grep -q "Mirelov2.0" && break
        sleep 0.1
    done
    sleep 1 # let the first paint finish
    import -window root "$output"
'
echo "$output"

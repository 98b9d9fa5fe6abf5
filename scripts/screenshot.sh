#!/usr/bin/env bash
# screenshot.sh [BUILD_DIR] [OUTPUT.png]: starts the window on a virtual X
# screen (Xvfb) the size of the window, types a few addresses into the list
# and saves a picture of the screen, by default docs/screenshot.png; then
# the results window of a batch over a few pages served here, as results.png
# beside it.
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

# shoot WxH PICTURE SECONDS COMMAND...: runs COMMAND on a virtual screen of
# that size (with no window manager, the last window shown fills it), waits
# for the main window and SECONDS more, and saves the screen.
shoot() {
    local size=$1 picture=$2 settle=$3
    shift 3
    xvfb-run -a -s "-screen 0 ${size}x24" bash -c '
        set -euo pipefail
        picture=$1 settle=$2
        shift 2
        "$@" &
        pid=$!
        trap "kill $pid 2>/dev/null || true" EXIT
        for _ in $(seq 100); do
            xwininfo -root -tree | grep -q "Mirelov2.0" && break
            sleep 0.1
        done
        sleep "$settle"
        import -window root "$picture"
    ' shoot "$picture" "$settle" "$@"
}

# The window is 487 x 297 pixels. 1 s lets the first paint finish.
shoot 487x297 "$output" 1 "$program" --type "www.example.com\nwww.example.org\nwww.example.net，blog.example.org\n"
echo "$output"

# The results window: a batch over pages served here, after an earlier batch
# of mirelo-batch has put them in a history, one of them changed since, one
# missing, one on a closed port, one with a watched word; the last page never
# answers, so that the picture is taken while the batch runs.
results_output=$(dirname "$output")/results.png
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pages" "$work/config/Mirelo"
page() { printf '<html><head><title>%s</title><meta name="keywords" content="%s"><meta name="description" content="%s"></head></html>' "$2" "$3" "$4" >"$work/pages/$1"; }
page index.html "示例公司 - 首页" "示例, 公司" "示例公司的网站"
page news.html "新闻中心 - 示例公司" "新闻, 动态" "公司新闻"
page shop.html "网上商城" "商城, 购物" "在线购买示例产品"
page casino.html "澳门博彩 - 在线娱乐城" "博彩, 娱乐城" "最新博彩信息"
cat >"$work/config/Mirelo/mirelo.conf" <<CONF
history = "$work/history.sqlite"
watch_words = "博彩, casino"
CONF
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port=$(free_port)
closed=$(free_port)
(cd "$work/pages" && exec python3 -c '
import http.server, sys, time
class Pages(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/slow.html":
            time.sleep(600)
        if self.path == "/moved.html":
            # another site: localhost is not 127.0.0.1
            self.send_response(301)
            self.send_header("Location", "http://localhost:%d/index.html" % self.server.server_port)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        return super().do_GET()
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Pages).serve_forever()
' "$port") &
server=$!
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 50); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port))" 2>/dev/null && break
    sleep 0.1
done
base=http://127.0.0.1:$port
printf '%s\n' "$base/index.html" "$base/news.html" "$base/moved.html" "$base/shop.html" "$base/casino.html" >"$work/earlier.txt"
XDG_CONFIG_HOME=$work/config "$build/src/app/mirelo-batch" --output-dir "$work" "$work/earlier.txt" >/dev/null 2>&1
page news.html "新闻中心 - 示例集团" "新闻, 动态" "集团新闻"
list="$base/index.html\n$base/news.html\n$base/missing.html\nhttp://127.0.0.1:$closed/\n$base/moved.html\n$base/shop.html\n$base/casino.html\n$base/slow.html"
# 4 s: the rows before the page that never answers. The result file goes
# into the work directory. With --query the main window stands in the top
# left corner, and the results window opens beside it.
(cd "$work" && shoot 1500x640 "$results_output" 4 env XDG_CONFIG_HOME="$work/config" "$program" --type "$list" --query)
echo "$results_output"

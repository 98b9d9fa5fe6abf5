#!/usr/bin/env bash
# check_units.sh SOURCE_DIR MIRELO_BATCH WORK_DIR: the watch's systemd user
# units pass systemd-analyze verify (skipped, status 77, where it is
# missing), and the commands of the service, run by hand with the unit's
# specifiers filled in for a home of its own, make a watch's files.
set -euo pipefail
source=$1
batch=$2
work=$3

rm -rf "$work"
mkdir -p "$work/units" "$work/runtime" "$work/home/.config/Mirelo/watch"
chmod 700 "$work/runtime"
cp "$source"/data/systemd/mirelo-watch@.service "$source"/data/systemd/mirelo-watch@.timer "$work/units/"
service=$work/units/mirelo-watch@.service

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The service names its program without a path, for systemd to find in
# /usr/bin or /usr/local/bin; here it is the one just built.
grep -q '^ExecStart=mirelo-batch ' "$service" || fail "ExecStart does not start mirelo-batch"
sed -i "s|^ExecStart=mirelo-batch |ExecStart=$batch |" "$service"

# Every command line of the service, with the specifiers of a user manager
# filled in: %h the home, %E its configuration directory, %i the name.
home=$work/home
commands=$(sed -n 's/^ExecStart\(Pre\)\?=//p' "$service" |
    sed -e "s|%h|$home|g" -e "s|%E|$home/.config|g" -e "s|%i|shop|g")
printf 'http://127.0.0.1:9/\n' >"$home/.config/Mirelo/watch/shop.list"
while read -r -a command; do
    status=0
    (cd "$work" && env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" "${command[@]}") \
        >"$work/out.txt" 2>"$work/err.txt" || status=$?
    ((status == 0)) || fail "${command[*]} exits with $status: $(cat "$work/err.txt")"
done <<<"$commands"
watch=$home/.local/share/Mirelo/watch/shop
[[ -f $watch/summary.json ]] || fail "no summary.json in $watch: $(ls -A "$watch" 2>&1)"
grep -q '"addresses": 1,' "$watch/summary.json" || fail "summary.json: $(cat "$watch/summary.json")"
ls "$watch"/查询结果*.txt >/dev/null 2>&1 || fail "no result file in $watch"
[[ -f $home/.local/share/Mirelo/history.sqlite ]] || fail "the default history was not written"

if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is missing: the units are not verified"
    exit 77
fi
report=$(XDG_RUNTIME_DIR=$work/runtime systemd-analyze --user --man=no verify \
    "$work/units/mirelo-watch@shop.service" "$work/units/mirelo-watch@shop.timer" 2>&1) ||
    fail "systemd-analyze verify: $report"

if ((failures)); then
    echo "$failures checks failed" >&2
    exit 1
fi
echo "checked the watch's units"

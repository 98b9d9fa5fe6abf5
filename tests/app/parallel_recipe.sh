#!/usr/bin/env bash
# parallel_recipe.sh README MIRELO_BATCH MIRELO_TESTSERVER WORK_DIR
# Runs the README's recipe for lists beyond one machine (its first command
# block, as written) on this machine with the local benchmark server, and
# checks that the joined result file and JSON lines are those of one
# mirelo-batch run over the whole list.
set -euo pipefail
readme=$1
batch=$2
testserver=$3
work=$4

rm -rf "$work"
mkdir -p "$work/recipe" "$work/whole"
# A history of the test's own, not the user's.
export XDG_DATA_HOME="$work/data"
server_pid=
cleanup() {
    if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# The recipe: the first indented block under its heading.
awk '
    /^## / { inside = ($0 == "## Lists beyond one machine"); next }
    inside && /^    / { print substr($0, 5); started = 1; next }
    inside && started && !/^$/ { exit }
' "$readme" >"$work/recipe.sh"
grep -q '^split ' "$work/recipe.sh" && grep -q '^parallel ' "$work/recipe.sh" ||
    { echo "FAIL: no recipe found in $readme:" >&2; cat "$work/recipe.sh" >&2; exit 1; }

"$testserver" --ports 2 --pages 100 >"$work/ports.txt" &
server_pid=$!
for _ in $(seq 100); do
    [[ -s $work/ports.txt ]] && break
    kill -0 "$server_pid" || { echo "FAIL: mirelo-testserver ended" >&2; exit 1; }
    sleep 0.1
done
read -r port1 port2 <"$work/ports.txt" || true
[[ -n ${port2:-} ]] || { echo "FAIL: mirelo-testserver printed no ports" >&2; exit 1; }

# 300 entries in a fixed jumbled order over two hosts, with a line of two
# addresses, a blank line, a missing page and a port that refuses.
{
    for i in $(seq 0 299); do
        page=$(((i * 37) % 100))
        if ((i % 2)); then echo "http://127.0.0.1:$port1/page/$page"; else echo "127.0.0.1:$port2/page/$page"; fi
        case $i in
            50) echo "http://127.0.0.1:$port1/page/1,http://127.0.0.1:$port2/page/2" ;;
            120) echo ;;
            150) echo "http://127.0.0.1:$port1/no/such/page" ;;
            200) echo "http://127.0.0.1:1/refused" ;;
        esac
    done
} >"$work/urls.txt"
cp "$work/urls.txt" "$work/recipe/urls.txt"

"$batch" --output-dir "$work/whole" --jsonl "$work/whole/result.jsonl" "$work/urls.txt" >/dev/null 2>"$work/whole/messages.txt" ||
    { echo "FAIL: the single run failed:" >&2; tail -5 "$work/whole/messages.txt" >&2; exit 1; }

export PATH="$(dirname "$batch"):$PATH"
export PARALLEL_HOME="$work/parallel-home"
(cd "$work/recipe" && bash -e "$work/recipe.sh") ||
    { echo "FAIL: the recipe failed:" >&2; cat "$work"/recipe/parts/*/messages.txt >&2 || true; exit 1; }

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
parts=("$work"/recipe/parts/urls.*.txt)
((${#parts[@]} == 4)) || fail "${#parts[@]} parts instead of 4"
whole=("$work"/whole/查询结果*.txt)
joined=("$work"/recipe/查询结果*.txt)
((${#joined[@]} == 1)) || fail "joined result files: ${joined[*]}"
cmp "${whole[0]}" "${joined[0]}" || fail "the joined result file differs from the single run's"
# 300 addresses, two on one line, the missing page and the refusing port.
(($(grep -c '^网址:' "${whole[0]}") == 304)) || fail "the single run queried $(grep -c '^网址:' "${whole[0]}") addresses"
# Times differ from run to run: the "ms" key, and libcurl's "after N ms" in
# the reason of a failed connection. So do the keys from the history, which
# the recipe's parts read after the single run wrote it.
without_ms() {
    sed -E 's/"ms":[0-9]+,//; s/ after [0-9]+ ms:/:/; s/"changed":\[[^]]*\],//; s/"previous":(null|\{[^}]*\}),//;
            s/"problems":\[[^]]*\],//' "$1"
}
diff <(without_ms "$work/whole/result.jsonl") <(without_ms "$work/recipe/result.jsonl") >&2 ||
    fail "the joined JSON lines differ from the single run's"
(($(wc -l <"$work/recipe/result.jsonl") == 304)) || fail "$(wc -l <"$work/recipe/result.jsonl") JSON lines"
exit $((failures > 0))

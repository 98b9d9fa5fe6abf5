#!/usr/bin/env bash
# bench_internet.sh MIRELO_BATCH MIRELO_TESTSERVER [ROUNDS] [ADDRESSES] [SEED] [PAGE_BYTES]
#
# mirelo-batch beside curl on a simulated internet on loopback: 2,000 sites
# with lognormal latency (median 150 ms, long tail), 3% dead, 2% answering
# after 6-9 s, 4% of addresses errors, 15% redirected to another site;
# ADDRESSES addresses (default 5000) made from SEED (default 1), pages of
# PAGE_BYTES (default 4096; real pages are often ten times that). Runs
# mirelo-batch and curl --parallel --parallel-max 16 --max-time 10 -L in turn
# (A B A B ...) ROUNDS times (default 1), each bounded to 30 minutes, and
# prints their medians, the ratio to curl and to the ideal list-order
# schedule on 16 slots (every address started as soon as a slot is free,
# in list order, taking the least time it can), mirelo-batch's peak memory
# and its false failures: addresses that could have been fetched within the
# 10 s time limit and were written as failures. Each round also runs
# mirelo-batch --views browser, and prints the time of the default views
# (browser, spider, search) against it and the addresses found cloaked,
# which the simulated internet, answering every visitor alike, has none of.
set -euo pipefail
batch=$1
server=$2
rounds=${3:-1}
addresses=${4:-5000}
seed=${5:-1}
page_bytes=${6:-4096}

work=$(mktemp -d)
server_pid=
trap '[[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

"$server" --internet "$seed" --list-length "$addresses" --page-bytes "$page_bytes" --list "$work/list.txt" --costs "$work/costs.txt" >"$work/ready" &
server_pid=$!
for _ in $(seq 1200); do [[ -s $work/ready ]] && break; sleep 0.1; done
[[ -s $work/ready ]] || { echo "bench_internet: the server did not start" >&2; exit 1; }
sed 's|.*|url = &\noutput = /dev/null|' "$work/list.txt" >"$work/list.curl"

ideal=$(awk '{ best = 1; for (s = 2; s <= 16; s++) if (free[s] < free[best]) best = s
               free[best] += $1; if (free[best] > end) end = free[best] } END { printf "%.2f", end }' "$work/costs.txt")

measure() {
    local name=$1
    shift
    rm -rf "$work/out" && mkdir "$work/out"
    /usr/bin/time -f '%e %M' -o "$work/time" timeout 1800 "$@" >/dev/null 2>"$work/stderr" || true
    tail -n 1 "$work/time" >>"$work/$name"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for round in $(seq "$rounds"); do
    measure a "$batch" --output-dir "$work/out" --jsonl "$work/out/r.jsonl" "$work/list.txt"
    false_failures=$(paste -d' ' "$work/costs.txt" <(awk '{ print ($0 ~ /"error":null/) ? "ok" : "failed" }' "$work/out/r.jsonl") |
        awk '$1 < 9.5 && $2 == "failed" { n++ } END { print n + 0 }')
    cloaked=$(grep -c '"cloaked"' "$work/out/r.jsonl" || true)
    measure c "$batch" --views browser --output-dir "$work/out" --jsonl "$work/out/r.jsonl" "$work/list.txt"
    measure b curl --silent --parallel --parallel-max 16 --max-time 10 -L --config "$work/list.curl"
    printf '  round %d: mirelo-batch %s s (%s KB, %s false failures, %s cloaked), --views browser %s s, curl %s s\n' \
        "$round" "$(tail -n 1 "$work/a" | cut -d' ' -f1)" "$(tail -n 1 "$work/a" | cut -d' ' -f2)" "$false_failures" \
        "$cloaked" "$(tail -n 1 "$work/c" | cut -d' ' -f1)" "$(tail -n 1 "$work/b" | cut -d' ' -f1)"
done
c=$(cut -d' ' -f1 "$work/c" | median)
printf 'views (the default browser,spider,search against --views browser): %.2f s / %.2f s = %.2f (goal <= 1.5, 0 cloaked)\n' \
    "$(cut -d' ' -f1 "$work/a" | median)" "$c" "$(echo "$(cut -d' ' -f1 "$work/a" | median) / $c" | bc -l)"
a=$(cut -d' ' -f1 "$work/a" | median)
b=$(cut -d' ' -f1 "$work/b" | median)
peak=$(cut -d' ' -f2 "$work/a" | sort -n | tail -n 1)
printf 'internet (%s addresses, pages of %s bytes): median mirelo-batch %.2f s, curl %.2f s, ideal %.2f s; mirelo-batch / curl %.2f, / ideal %.2f; peak memory %.1f MB\n' \
    "$addresses" "$page_bytes" "$a" "$b" "$ideal" "$(echo "$a / $b" | bc -l)" "$(echo "$a / $ideal" | bc -l)" "$(echo "$peak / 1024" | bc -l)"
echo "  (targets: <= 1.0 x curl, <= 1.15 x ideal, no false failures)"

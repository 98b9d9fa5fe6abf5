#!/usr/bin/env bash
# bench_batch.sh MIRELO_BATCH MIRELO_TESTSERVER [ROUNDS]
# 200 pages with 100 ms latency on 8 local ports: mirelo-batch end to end
# beside curl fetching the same addresses 16 at a time, in the same run.
# Prints wall times, their ratio and mirelo-batch's peak memory.
set -euo pipefail
batch=$1
server=$2
rounds=${3:-3}

work=$(mktemp -d)
server_pid=
cleanup() {
    [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$server" --ports 8 --latency-ms 100 --pages 25 >"$work/ports" &
server_pid=$!
for _ in $(seq 50); do [[ -s $work/ports ]] && break; sleep 0.1; done
read -r -a ports <"$work/ports"

for port in "${ports[@]}"; do
    for page in $(seq 0 24); do
        echo "http://127.0.0.1:$port/page/$page"
    done
done >"$work/list.txt"
sed 's|.*|url = &\noutput = /dev/null|' "$work/list.txt" >"$work/curl.cfg"

now() { date +%s.%N; }
best_batch= best_curl= peak_rss=
for round in $(seq "$rounds"); do
    rm -f "$work"/查询结果*
    start=$(now)
    /usr/bin/time -f '%M' -o "$work/rss" "$batch" --output-dir "$work" "$work/list.txt" >/dev/null 2>"$work/stderr"
    batch_wall=$(echo "$(now) - $start" | bc)
    rss_kb=$(tail -n 1 "$work/rss")
    queried=$(grep -c '^标题:page ' "$work"/查询结果*.txt || true)

    start=$(now)
    curl --silent --parallel --parallel-max 16 --config "$work/curl.cfg" 2>/dev/null
    curl_wall=$(echo "$(now) - $start" | bc)

    printf 'round %d: mirelo-batch %.3f s (%d/200 pages), curl %.3f s, peak memory %.1f MB\n' \
        "$round" "$batch_wall" "$queried" "$curl_wall" "$(echo "$rss_kb / 1024" | bc -l)"
    if [[ -z $best_batch ]] || (($(echo "$batch_wall < $best_batch" | bc))); then best_batch=$batch_wall; fi
    if [[ -z $best_curl ]] || (($(echo "$curl_wall < $best_curl" | bc))); then best_curl=$curl_wall; fi
    if [[ -z $peak_rss ]] || ((rss_kb > peak_rss)); then peak_rss=$rss_kb; fi
done

printf 'best of %d: mirelo-batch %.3f s (target <= 2.0), curl %.3f s, ratio %.2f (target <= 1.3), peak memory %.1f MB (target <= 80)\n' \
    "$rounds" "$best_batch" "$best_curl" "$(echo "$best_batch / $best_curl" | bc -l)" "$(echo "$peak_rss / 1024" | bc -l)"

#!/usr/bin/env bash
# bench_scale.sh MIRELO_BATCH MIRELO_TESTSERVER [ROUNDS] [SCENARIO...]
#
# mirelo-batch beside curl on the lists administrators bring, each scenario
# run ROUNDS times (default 3) in turn with curl (A B A B ...), so that both
# see the same machine. Prints each run, the medians, their ratio and the
# peak memory. Scenarios (default: all):
#   dead     400 addresses on 8 loopback addresses, 100 ms latency, every 20th never answers
#   long     100,000 addresses answered at once (5 KB pages), and the first 10,000 of them
#   onehost  200 addresses of one host at 100 ms, mirelo-batch --per-host 16
#   hostile  16 hostile pages (endless bodies, gzip bombs, 40 MiB pages): memory only
# curl runs with --parallel --parallel-max 16 --max-time 10 and writes nothing.
set -euo pipefail
batch=$1
server=$2
rounds=${3:-3}
shift $(($# < 3 ? $# : 3))
scenarios=("$@")
((${#scenarios[@]})) || scenarios=(dead long onehost hostile)

work=$(mktemp -d)
export XDG_DATA_HOME="$work/data" # the batches' history, not the user's
server_pid=
stop_server() {
    if [[ -n $server_pid ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=
    fi
}
trap 'stop_server; rm -rf "$work"' EXIT

# start_server ARGS...: sets places to what the server listens on.
start_server() {
    stop_server
    "$server" "$@" >"$work/places" &
    server_pid=$!
    for _ in $(seq 600); do [[ -s $work/places ]] && break; sleep 0.1; done
    read -r -a places <"$work/places"
}

# list COUNT FILE [shared]: entry i is /page/i, so that page numbers (and
# the pages that never answer) follow the list order, on a place that turns
# with i and with i / 20, so that every place gets its share of those pages
# too. With "shared" the places share out the pages instead: entry i is
# /page/(i / places) on place i mod places.
list() {
    local count=$1 file=$2 shared=${3:-} n=${#places[@]}
    awk -v count="$count" -v n="$n" -v places="${places[*]}" -v shared="$shared" '
        BEGIN {
            split(places, p, " ")
            for (i = 0; i < count; i++) {
                place = shared ? p[i % n + 1] : p[(i + int(i / 20)) % n + 1]
                if (place !~ /:/)
                    place = "127.0.0.1:" place
                printf "http://%s/page/%d\n", place, shared ? int(i / n) : i
            }
        }' >"$file"
    sed 's|.*|url = &\noutput = /dev/null|' "$file" >"$file.curl"
}

# measure NAME COMMAND...: runs it, appends "seconds peak-KB" to $work/NAME.
measure() {
    local name=$1
    shift
    rm -rf "$work/out" && mkdir "$work/out"
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || true
    tail -n 1 "$work/time" >>"$work/$name"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# compare LABEL LISTFILE [MIRELO OPTIONS...]
compare() {
    local label=$1 file=$2
    shift 2
    rm -f "$work/a" "$work/b"
    for round in $(seq "$rounds"); do
        measure a "$batch" --output-dir "$work/out" "$@" "$file"
        measure b curl --silent --parallel --parallel-max 16 --max-time 10 --config "$file.curl"
        printf '  %s round %d: mirelo-batch %s s (%s KB), curl %s s\n' "$label" "$round" \
            "$(tail -n 1 "$work/a" | cut -d' ' -f1)" "$(tail -n 1 "$work/a" | cut -d' ' -f2)" \
            "$(tail -n 1 "$work/b" | cut -d' ' -f1)"
    done
    local a b peak
    a=$(cut -d' ' -f1 "$work/a" | median)
    b=$(cut -d' ' -f1 "$work/b" | median)
    peak=$(cut -d' ' -f2 "$work/a" | sort -n | tail -n 1)
    printf '%s: median mirelo-batch %.2f s, curl %.2f s, ratio %.2f, mirelo-batch peak memory %.1f MB\n' \
        "$label" "$a" "$b" "$(echo "$a / $b" | bc -l)" "$(echo "$peak / 1024" | bc -l)"
    echo "$a" >"$work/median-$label"
}

for scenario in "${scenarios[@]}"; do
    case $scenario in
    dead)
        start_server --addresses 8 --latency-ms 100 --pages 400 --hang-every 20
        list 400 "$work/dead.txt"
        compare dead "$work/dead.txt"
        echo "  (target: mirelo-batch <= 0.75 x curl)"
        ;;
    long)
        start_server --addresses 8 --pages 12500 --page-bytes 5120
        list 100000 "$work/long.txt" shared
        head -n 10000 "$work/long.txt" >"$work/short.txt"
        sed 's|.*|url = &\noutput = /dev/null|' "$work/short.txt" >"$work/short.txt.curl"
        compare 10000 "$work/short.txt"
        compare 100000 "$work/long.txt"
        printf 'per address at 100,000 / at 10,000: %.2f (target <= 1.3); 100,000 against curl: target <= 1.5\n' \
            "$(echo "$(cat "$work/median-100000") / 10 / $(cat "$work/median-10000")" | bc -l)"
        ;;
    onehost)
        start_server --ports 1 --latency-ms 100 --pages 200
        list 200 "$work/one.txt"
        compare onehost "$work/one.txt" --per-host 16
        echo "  (target: mirelo-batch --per-host 16 <= 1.2 x curl)"
        ;;
    hostile)
        start_server --ports 1 --pages 1 --hostile
        for i in $(seq 0 15); do
            kinds=(endless bomb big)
            echo "http://127.0.0.1:${places[0]}/hostile/${kinds[i % 3]}"
        done >"$work/hostile.txt"
        rm -f "$work/a"
        for round in $(seq "$rounds"); do
            measure a "$batch" --output-dir "$work/out" "$work/hostile.txt"
            printf '  hostile round %d: %s s, peak memory %s KB\n' "$round" \
                "$(tail -n 1 "$work/a" | cut -d' ' -f1)" "$(tail -n 1 "$work/a" | cut -d' ' -f2)"
        done
        printf 'hostile: mirelo-batch peak memory %.1f MB (target < 150)\n' \
            "$(echo "$(cut -d' ' -f2 "$work/a" | sort -n | tail -n 1) / 1024" | bc -l)"
        ;;
    *)
        echo "bench_scale: unknown scenario $scenario" >&2
        exit 2
        ;;
    esac
done

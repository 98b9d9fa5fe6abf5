#!/usr/bin/env bash
# bench_history.sh MIRELO_BATCH MIRELO_TESTSERVER [ROUNDS] [COUNT]
#
# The cost of the history: COUNT addresses (default 100,000, 5 KB pages on 8
# loopback addresses) with the history on beside --history none, in turn
# (A B B A ...) so that both see the same machine, ROUNDS times (default 3).
# Each run with history starts from a history that holds one earlier batch of
# the list, as the next day's batch finds it. Prints each run, the medians
# and their ratio (target: history on <= 1.05 x off).
set -euo pipefail
batch=$1
server=$2
rounds=${3:-3}
count=${4:-100000}

work=$(mktemp -d)
server_pid=
trap '[[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"
export XDG_CONFIG_HOME="$work/config"

"$server" --addresses 8 --pages 12500 --page-bytes 5120 >"$work/places" &
server_pid=$!
for _ in $(seq 600); do [[ -s $work/places ]] && break; sleep 0.1; done
read -r -a places <"$work/places"
awk -v count="$count" -v places="${places[*]}" '
    BEGIN {
        n = split(places, p, " ")
        for (i = 0; i < count; i++) {
            place = p[i % n + 1]
            if (place !~ /:/)
                place = "127.0.0.1:" place
            printf "http://%s/page/%d\n", place, int(i / n)
        }
    }' >"$work/list.txt"

mkdir "$work/out"
"$batch" --output-dir "$work/out" --history "$work/primed.sqlite" "$work/list.txt" >/dev/null 2>&1

# run NAME OPTIONS...: appends the seconds of one batch to $work/NAME.
run() {
    local name=$1
    shift
    rm -rf "$work/out" && mkdir "$work/out"
    /usr/bin/time -f '%e' -o "$work/time" "$batch" --output-dir "$work/out" "$@" "$work/list.txt" >/dev/null 2>&1
    tail -n 1 "$work/time" >>"$work/$name"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for round in $(seq "$rounds"); do
    cp "$work/primed.sqlite" "$work/history.sqlite"
    # The copy is set-up: written out now, not during the batch it serves.
    sync "$work/history.sqlite"
    # Each second round runs "off" first, so that a machine growing faster or
    # slower within a round favours neither.
    if ((round % 2)); then
        run on --history "$work/history.sqlite"
        run off --history none
    else
        run off --history none
        run on --history "$work/history.sqlite"
    fi
    printf '  round %d: history on %s s, off %s s\n' "$round" "$(tail -n 1 "$work/on")" "$(tail -n 1 "$work/off")"
    echo "$(tail -n 1 "$work/on") / $(tail -n 1 "$work/off")" | bc -l >>"$work/ratios"
done
on=$(median <"$work/on")
off=$(median <"$work/off")
printf '%d addresses: median history on %.2f s, off %.2f s, ratio %.3f (target <= 1.05)\n' \
    "$count" "$on" "$off" "$(echo "$on / $off" | bc -l)"
# Each round's on and off run side by side: their ratio is the steadier
# figure where the machine's speed drifts from one round to the next.
printf 'median of the rounds'"'"' ratios %.3f\n' "$(median <"$work/ratios")"
# A busy machine only ever adds time: the fastest run of each is the one it
# disturbed least.
fastest_on=$(sort -n "$work/on" | head -n 1)
fastest_off=$(sort -n "$work/off" | head -n 1)
printf 'fastest: history on %.2f s, off %.2f s, ratio %.3f\n' "$fastest_on" "$fastest_off" \
    "$(echo "$fastest_on / $fastest_off" | bc -l)"

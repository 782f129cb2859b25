#!/usr/bin/env bash
# Runs an LV2 plugin in jalv (its console, no UI) on a JACK server with the
# dummy backend, for each sample rate and period asked:
#   jalv.sh VEXHOST PACK BUILD SOURCE WORK NAME SLUG [full|RATE:PERIOD...]
# (full, the default: 44100, 48000 and 96000 Hz, each with periods of 7, 64
# and 4096).
# Each run has a server of its own, named after this script's process;
# jack_metro's clicks feed the plugin's inputs and its outputs go to the
# dummy playback. Every other run, starting with the first, sets every
# parameter with `jalv -c SYMBOL=VALUE` (facts.py settings); the others run
# at the defaults. 5 seconds after its ports are connected jalv's input ends,
# which stops it as the end of its console does: it must then exit 0. A signal is a crash; still running
# 60 seconds later, a hang. Its output may hold nothing but its own notes,
# the controls at the values given and output controls that are numbers
# (facts.py jalv-log). Xruns are counted from the server's log and reported,
# not judged; a rate and period that jackd refuses is reported and skipped.
#
# JACK 1.9's servers share one registry in shared memory, and servers that
# start and stop side by side make clients fail to open now and then: the
# tests that run servers must not run at once (CMake gives them one
# RESOURCE_LOCK). A run whose JACK side failed all the same (jalv or a
# JACK tool could not open its client) is run once more.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
slug=$1
shift
uri=$uri_base#$(facts lv2-id "$slug")
seconds=5
matrix=("$@")
if [ ${#matrix[@]} -eq 0 ] || [ "${matrix[*]}" = full ]; then
    matrix=()
    for rate in 44100 48000 96000; do
        for period in 7 64 4096; do
            matrix+=("$rate:$period")
        done
    done
fi
export JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1

settings=()
while read -r symbol value; do
    settings+=(-c "$symbol=$value")
done < <(facts settings "$slug")

jack_pid="" metro_pid="" jalv_pid=""
stop() {
    local pid
    for pid in $jalv_pid $metro_pid $jack_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    jack_pid="" metro_pid="" jalv_pid=""
    # What a server leaves in /dev/shm when it is not let to finish.
    if [ -n "${JACK_DEFAULT_SERVER:-}" ]; then
        rm -f /dev/shm/jack_"$JACK_DEFAULT_SERVER"_* /dev/shm/jack_sem.*_"$JACK_DEFAULT_SERVER"_*
    fi
}
trap stop EXIT
trap 'exit 143' TERM INT

# Polls, a bounded number of times, until "$@" succeeds; gives up early
# when the server or jalv has gone.
poll() {
    local i
    for ((i = 0; i < 200; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        kill -0 "$jack_pid" 2>/dev/null || return 1
        [ -z "$jalv_pid" ] || kill -0 "$jalv_pid" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}
# shellcheck disable=SC2317 # called through poll
client_ports() { jack_lsp "$1:" | grep -q "^$1:"; }
# A connection from $1 to $2, there or made: at long periods a JACK tool may
# not see a new client's ports at once.
# shellcheck disable=SC2317
joined() { jack_lsp -c "$1" | grep -qxF "   $2" || jack_connect "$1" "$2"; }

# One run in folder $1 at rate $2 and period $3 with jalv's options after.
# Returns 0 if it passed, 1 if it failed, 2 if the JACK side failed, 3 if
# jackd refused the rate and period.
run_once() {
    local run=$1 rate=$2 period=$3
    shift 3
    rm -rf "$run"
    mkdir -p "$run"
    export JACK_DEFAULT_SERVER=vexlow-$$-$slug-$rate-$period
    # No real-time scheduling: the runs must not depend on the machine's limits.
    jackd --no-realtime -t 10000 -n "$JACK_DEFAULT_SERVER" \
        -d dummy -r "$rate" -p "$period" -C 2 -P 2 >"$run/jackd.log" 2>&1 &
    jack_pid=$!
    if ! poll jack_lsp; then
        stop
        kill -0 "$jack_pid" 2>/dev/null && return 2
        grep -q "JACK server starting" "$run/jackd.log" && return 2
        return 3
    fi
    jack_metro -n metro -b 300 -f 440 -A 0.9 -D 100 >"$run/metro.log" 2>&1 &
    metro_pid=$!
    poll client_ports metro || true

    # jalv's input lasts 5 seconds from the moment its ports are connected
    # (a JACK tool takes two periods to start: at 4096 frames the
    # connections take seconds), or from 30 seconds on, if they never are.
    rm -f "$run/connected"
    {
        for ((i = 0; i < 600; i++)); do
            [ -e "$run/connected" ] && break
            sleep 0.05
        done
        sleep "$seconds"
        echo controls
        echo monitors
        sleep 0.5
    } | timeout -k 5 $((seconds + 60)) jalv -n vexlow -x "$@" "$uri" \
        >"$run/jalv.out" 2>"$run/jalv.err" &
    jalv_pid=$!
    local connected=no out=1 port properties
    if poll client_ports metro && poll client_ports vexlow; then
        connected=yes
        while read -r port && read -r properties; do
            if [[ $properties == *"properties: input"* ]]; then
                poll joined metro:300_bpm "$port" || connected=no
            else
                poll joined "$port" "system:playback_$out" || connected=no
                out=$((3 - out))
            fi
        done < <(jack_lsp -p vexlow:)
        touch "$run/connected"
    fi >"$run/connect.log" 2>&1
    local code=0
    wait "$jalv_pid" || code=$?
    jalv_pid=""
    stop

    local xruns block
    xruns=$(grep -c 'XRun' "$run/jackd.log" || true)
    block=$(sed -n 's/^Block length: \([0-9]*\) frames$/\1/p' "$run/jalv.out")
    echo "== $rate Hz, period $period, $mode: jalv exit $code, block length ${block:-?}," \
        "ports connected: $connected, xruns: $xruns"
    # jalv 1.6 crashes on its way out when it cannot open its client.
    if grep -q "^Failed to connect to audio system" "$run/jalv.err" || [ $connected = no ]; then
        echo "the JACK side failed:"
        cat "$run/connect.log" "$run/jalv.err"
        return 2
    fi
    local result=0
    case $code in
        0) ;;
        124 | 137) echo "jalv did not stop when its input ended"; result=1 ;;
        1[3-9][0-9]) echo "jalv crashed: signal $((code - 128))"; result=1 ;;
        *) echo "jalv failed"; result=1 ;;
    esac
    [ "$block" = "$period" ] || echo "note: jackd runs blocks of ${block:-?} for period $period"
    facts jalv-log "$slug" "$run/jalv.out" "$run/jalv.err" "$mode" || result=1
    if [ $result -ne 0 ]; then
        echo "-- jalv's output:"
        cat "$run/jalv.out" "$run/jalv.err"
    fi
    return $result
}

status=0 ran=0 refused=() index=0
for combo in "${matrix[@]}"; do
    rate=${combo%%:*} period=${combo#*:}
    mode=defaults args=()
    if [ $((index++ % 2)) -eq 0 ]; then
        mode=set args=("${settings[@]}")
    fi
    result=0
    run_once "$dir/$rate-$period" "$rate" "$period" ${args[@]+"${args[@]}"} || result=$?
    if [ $result -eq 2 ]; then
        # JACK failing to start is the one failure run again; scripts/test
        # counts and names each such second run.
        echo "-- once more"
        result=0
        run_once "$dir/$rate-$period" "$rate" "$period" ${args[@]+"${args[@]}"} || result=$?
        if [ -n "${VEXLOW_RETRY_LOG:-}" ]; then
            echo "jalv.sh $slug: JACK did not start at $rate Hz, period $period; the second run returned $result" \
                >>"$VEXLOW_RETRY_LOG"
        fi
    fi
    case $result in
        0) ran=$((ran + 1)) ;;
        3)
            refused+=("$rate Hz/$period")
            echo "== $rate Hz, period $period: jackd refuses it:"
            tail -n 5 "$dir/$rate-$period/jackd.log" ;;
        *) ran=$((ran + 1)) status=1 ;;
    esac
done
[ ${#refused[@]} -eq 0 ] || echo "jackd refused: ${refused[*]}"
[ $ran -gt 0 ] || { echo "jackd refused every rate and period"; status=1; }
exit $status

#!/usr/bin/env bash
# Plays the plugins through Ardour again and again on a loaded machine: the
# checks of render.py (every case, both formats), many at once, while busy
# loops keep part of the cores taken; then, if asked, the suite's own Ardour
# cases (ctest -R '^plugins\.ardour\.') a number of rounds under the same load.
# Any failure (a crash, a step that does not end, an output that is not the
# plugin's) fails the script, which prints each failing run's output and the
# figures: runs, failures by kind, time.
#
#   tests/plugins/ardour/stress.sh [OPTIONS]
#
#   --build DIR    the build whose plugins and vexhost are checked (build/linux)
#   --runs N       render.py runs, going round the cases (48)
#   --jobs N       runs at once (8)
#   --cores LIST   the cores everything runs on, as taskset takes them (all)
#   --load N       busy loops beside the runs (half the cores of --cores)
#   --rounds N     rounds of the suite's Ardour cases afterwards (but this
#                  check), 2 at once (0)
#   --work DIR     where the runs work (BUILD/tests/plugins/ardour/stress)
#   --quick        the short fixed form the test suite runs: one run of each
#                  plugin in each format, 4 at once, one busy loop per 2 cores
#
# Exit status 0 when every run passed, 1 when one failed, 77 (a skip) when
# Ardour or the build's plugins are not there.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(cd "$here/../../.." && pwd)"
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
    exit 0
fi

build="$source_dir/build/linux"
runs=48
jobs=8
cores=""
load=""
rounds=0
work=""
quick=0
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --jobs) jobs="$2"; shift 2 ;;
        --cores) cores="$2"; shift 2 ;;
        --load) load="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        --quick) quick=1; shift ;;
        *) echo "stress.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    esac
done
build="$(cd "$build" && pwd)" || exit 2
work="${work:-$build/tests/plugins/ardour/stress}"
if [ -z "$cores" ]; then
    cores="0-$(($(nproc) - 1))"
fi
# The cores of the list, counted.
core_count=$(taskset -c "$cores" nproc)
if [ -z "$load" ]; then
    load=$((core_count / 2))
fi

vexhost="$build/vexhost"
pack="$build/Vexlow II.sem"
for tool in ardour7-new_session ardour7-lua; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is not installed (Debian: ardour)"
        exit 77
    fi
done
if [ ! -x "$vexhost" ] || [ ! -f "$pack" ] || [ ! -d "$build/plugins/lv2" ]; then
    echo "skipped: $build has no vexhost, pack or plugins"
    exit 77
fi
if [ -z "${VEXLOW_LV2_URI:-}" ]; then
    VEXLOW_LV2_URI="$(sed -n 's/^VEXLOW_LV2_URI:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null)"
    export VEXLOW_LV2_URI
fi

# The cases: CASE RATE, as the suite checks them (tests/plugins/ardour/
# CMakeLists.txt): every case at 44100 Hz, the limiter and the follower at
# 48000 Hz too; each in both formats where the VST3 scanner is there.
formats=(lv2)
[ -x /usr/lib/ardour7/ardour-vst3-scanner ] && [ -d "$build/plugins/vst3" ] && formats+=(vst3)
cases=()
if [ "$quick" = 1 ]; then
    runs=0
    jobs=4
    load=$((core_count / 2))
    [ "$load" -lt 1 ] && load=1
    rounds=0
    for format in "${formats[@]}"; do
        for c in limiter shaper rectifier peak-follower float-scaler db2volts; do
            cases+=("$format $c 44100")
            runs=$((runs + 1))
        done
    done
else
    for format in "${formats[@]}"; do
        for c in limiter limiter-off shaper shaper-crossed rectifier peak-follower float-scaler \
                 db2volts limiter-mono rectifier-mono; do
            cases+=("$format $c 44100")
        done
        for c in limiter peak-follower; do
            cases+=("$format $c 48000")
        done
    done
fi

rm -rf "$work"
mkdir -p "$work"
load_pids=()
stop_load() {
    local pid
    for pid in "${load_pids[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${load_pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
    load_pids=()
}
trap stop_load EXIT
for ((i = 0; i < load; ++i)); do
    taskset -c "$cores" bash -c 'while :; do :; done' &
    load_pids+=($!)
done

echo "stress: $runs runs of render.py, $jobs at once, on cores $cores with $load busy loops"
start=$(date +%s)
# One run: render.py in a folder of its own; its output in run-N.log and a
# line "N STATUS FORMAT CASE RATE" in results.
one_run() {
    local n="$1" format="$2" case="$3" rate="$4"
    local dir="$work/run-$n"
    mkdir -p "$dir"
    taskset -c "$cores" python3 "$here/render.py" "$vexhost" "$pack" "$build" "$source_dir" "$dir" \
        "$format" "$case" "$rate" >"$work/run-$n.log" 2>&1
    echo "$n $? $format $case $rate" >>"$work/results"
}
export -f one_run
export work cores here vexhost pack build source_dir
for ((n = 0; n < runs; ++n)); do
    echo "$n ${cases[n % ${#cases[@]}]}"
done | xargs -P "$jobs" -L 1 bash -c 'one_run "$@"' _
elapsed=$(($(date +%s) - start))

# Each failure by kind, from its run's output.
kind_of() {
    local log="$1"
    if grep -q "did not end within" "$log"; then
        echo hang
    elif grep -q "failed (exit status -" "$log"; then
        echo crash
    elif grep -q "frames differ\|exported .* channels x\|no data chunk\|wrote no file" "$log"; then
        echo wrong-output
    else
        echo other
    fi
}
passed=0
skipped=0
failed=0
declare -A kinds=()
while read -r n status format case rate; do
    if [ "$status" = 0 ]; then
        passed=$((passed + 1))
    elif [ "$status" = 77 ]; then
        skipped=$((skipped + 1))
    else
        failed=$((failed + 1))
        kind="$(kind_of "$work/run-$n.log")"
        kinds[$kind]=$((${kinds[$kind]:-0} + 1))
        echo "---- run $n ($format $case $rate) failed: $kind"
        tail -n 20 "$work/run-$n.log"
    fi
done <"$work/results"
summary="runs $runs, passed $passed, skipped $skipped, failed $failed"
for kind in "${!kinds[@]}"; do
    summary+=", $kind ${kinds[$kind]}"
done
echo "stress: $summary; ${elapsed} s"

suite_failed=0
if [ "$rounds" -gt 0 ]; then
    for ((r = 1; r <= rounds; ++r)); do
        taskset -c "$cores" ctest --test-dir "$build" -R '^plugins\.ardour\.' -E '^plugins\.ardour\.stress$' -j2 \
            >"$work/ctest-$r.log" 2>&1
        status=$?
        line="$(grep -E 'tests passed, [0-9]+ tests failed' "$work/ctest-$r.log")"
        echo "stress: suite round $r: ${line:-no summary (exit status $status)}"
        if [ "$status" != 0 ]; then
            suite_failed=$((suite_failed + 1))
            grep -E '\*\*\*(Failed|Timeout)|Exception' "$work/ctest-$r.log"
        fi
    done
    echo "stress: suite rounds $rounds, failed $suite_failed; $(($(date +%s) - start)) s in all"
fi
stop_load
[ "$failed" = 0 ] && [ "$suite_failed" = 0 ]

#!/usr/bin/env bash
# A sine burst of about 1.0 through the limiter with "Peak (V)" at 0.5; sox,
# an outside tool, measures what vexhost wrote.
# Usage: render_levels.sh VEXHOST PACK WORKDIR
set -euo pipefail
vexhost="$1" pack="$2" work="$3"
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
rm -rf "$work" && mkdir -p "$work"
make_burst "$work/burst.wav"
"$vexhost" render "$pack" "wz_Limiter(SSE)" \
    --in "Input 1=$work/burst.wav#1" --in "Input 2=$work/burst.wav#2" --set "Peak (V)=0.5" \
    --out "Output 1=$work/limited.wav" --out "Output 2=$work/limited.wav"

# Largest magnitude of a file, or of its first $2 seconds.
peak() {
    sox -V1 "$1" -n ${2:+trim 0 "$2"} stat 2>&1 |
        awk '/^Maximum amplitude/ {hi = $3} /^Minimum amplitude/ {lo = -$3}
             END {printf "%.6f\n", (hi > lo ? hi : lo)}'
}
failed=0
check() {  # check WHAT VALUE LOW HIGH
    if awk -v v="$2" -v lo="$3" -v hi="$4" 'BEGIN {exit !(v >= lo && v <= hi)}'; then
        echo "ok: $1 = $2"
    else
        echo "FAILED: $1 = $2, not within [$3, $4]"
        failed=1
    fi
}
check "input peak" "$(peak "$work/burst.wav")" 0.95 1.0
check "output peak" "$(peak "$work/limited.wav")" 0.499 0.500001
# Below Peak the first half second passes unchanged.
check "quiet part in" "$(peak "$work/burst.wav" 0.45)" 0.245 0.255
check "quiet part out" "$(peak "$work/limited.wav" 0.45)" "$(peak "$work/burst.wav" 0.45)" \
    "$(peak "$work/burst.wav" 0.45)"
# 66150 input samples; the limiter then finishes the block (1024 - 614) and
# counts down one more block size of 1024 before it sleeps.
check "output samples" "$(soxi -V1 -s "$work/limited.wav")" 67584 67584
check "output channels" "$(soxi -V1 -c "$work/limited.wav")" 2 2
exit $failed

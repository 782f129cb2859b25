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
# The input's 66150 samples, as sox keeps a file's length.
check "output samples" "$(soxi -V1 -s "$work/limited.wav")" 66150 66150
check "output channels" "$(soxi -V1 -c "$work/limited.wav")" 2 2

# The same as sox users pipe it: a 16-bit WAV on standard input, the file
# given once for both main inputs, 24-bit WAV on standard output; the
# summary goes to standard error, nothing but the sound to standard output.
sox -V1 "$work/burst.wav" -t wav -b 16 - |
    "$vexhost" render "$pack" "wz_Limiter(SSE)" --in - --set "Peak (V)=0.5" \
        --out "Output 1=-" --out "Output 2=-" --bits 24 2>"$work/summary.txt" |
    sox -V1 -t wav - "$work/piped.wav"
check "piped output samples" "$(soxi -V1 -s "$work/piped.wav")" 66150 66150
check "piped output bits" "$(soxi -V1 -b "$work/piped.wav")" 24 24
check "piped output peak" "$(peak "$work/piped.wav")" 0.499 0.500001
if grep -q "written (66150 samples)" "$work/summary.txt"; then
    echo "ok: the summary is on standard error"
else
    echo "FAILED: no summary on standard error:" && cat "$work/summary.txt"
    failed=1
fi
# From a file, the length is known before the first sample: the header on a
# pipe gives it (a reader need not read to the end to learn it).
"$vexhost" render "$pack" "wz_Limiter(SSE)" --in "$work/burst.wav" --set "Peak (V)=0.5" \
    --out "Output 1=-" --bits 16 2>/dev/null | cat >"$work/head.bin"
data_bytes="$(python3 -c '
import struct, sys
b = open(sys.argv[1], "rb").read()
i = 12
while i + 8 <= len(b):
    tag, size = struct.unpack("<4sI", b[i:i + 8])
    if tag == b"data":
        print(size)
        break
    i += 8 + size
' "$work/head.bin")"
check "piped header's data size" "${data_bytes:-none}" 132300 132300
# The tail: the limiter finishes the block (1024 - 614) and counts down one
# more block size of 1024 before it sleeps.
"$vexhost" render "$pack" "wz_Limiter(SSE)" --in "$work/burst.wav" --set "Peak (V)=0.5" \
    --out "Output 1=$work/tail.flac" --tail >/dev/null
check "output samples with --tail" "$(soxi -V1 -s "$work/tail.flac")" 67584 67584

# --loudness: a 997 Hz sine at -20 dBFS on both channels, fading in over its
# second half, through the follower, which passes its inputs through: the
# input and the output measure the same (every block measured once, in
# order), and the steady part as BS.1770 gives it (a stereo sine at -20
# dBFS is -20 LUFS; its true peak -20 dBTP).
if "$vexhost" render --help | grep -- --loudness >/dev/null &&
    "$vexhost" render "$pack" peak-follower "$work/burst.wav" "$work/x.wav" --loudness \
        >/dev/null 2>&1; then
    sox -V1 -n -r 48000 -c 2 -e floating-point -b 32 "$work/steady.wav" synth 4 sine 997 vol 0.1
    sox -V1 -n -r 48000 -c 2 -e floating-point -b 32 "$work/rise.wav" synth 4 sine 997 vol 0.1 \
        fade t 4
    "$vexhost" render "$pack" peak-follower "$work/steady.wav" "$work/steady_out.wav" \
        --loudness >"$work/steady.txt"
    "$vexhost" render "$pack" peak-follower "$work/rise.wav" "$work/rise_out.wav" --loudness \
        >"$work/rise.txt"
    lufs() { sed -n "s/^  $1  *loudness of .*: \(-*[0-9.]*\) LUFS integrated$/\1/p" "$2"; }
    dbtp() { sed -n "s/^  $1 .*, true peak \(-*[0-9.]*\) dBTP$/\1/p" "$2" | head -1; }
    check "steady sine, loudness in" "$(lufs in "$work/steady.txt")" -20.1 -19.9
    check "steady sine, loudness out" "$(lufs out "$work/steady.txt")" -20.1 -19.9
    check "steady sine, true peak in" "$(dbtp in "$work/steady.txt")" -20.1 -19.9
    rise_in=$(lufs in "$work/rise.txt") rise_out=$(lufs out "$work/rise.txt")
    check "rising sine, loudness out" "$rise_out" "$rise_in" "$rise_in"
    check "rising sine, loudness below the steady one" "$rise_in" -40 -20.5
else
    echo "this vexhost has no --loudness: not measured"
fi
exit $failed

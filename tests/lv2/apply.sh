#!/usr/bin/env bash
# Plays the test signals through a plugin with an LV2 host and through the
# same module with vexhost render, with the same settings, and compares the
# outputs bit for bit (tests/lv2/compare_wav.py).
#   tests/lv2/apply.sh VEXHOST PACK LV2_DIR WORK_DIR CASE [LILV_HOST]
# The host is lv2apply: it feeds the audio input ports from the file's
# channels in port order, writes the audio output ports in port order, and
# leaves CV ports unconnected, so they read their defaults, as the pins
# vexhost leaves static. Cases that feed CV ports too use the render command
# of the project's lilv host (LILV_HOST, tests/lv2/lilv_check.cpp) instead.
set -euo pipefail
vexhost=$1 pack=$2 lv2_dir=$3 work=$4 case=$5 lilv_host=${6:-}
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
uri="https://www.vexlow-audio.com/lv2/vexlow-ii"
[ -n "${VEXLOW_LV2_URI:-}" ] && uri=$VEXLOW_LV2_URI
export LV2_PATH="$(realpath "$lv2_dir")"
vexhost=$(realpath "$vexhost") pack=$(realpath "$pack")
[ -z "$lilv_host" ] || lilv_host=$(realpath "$lilv_host")

dir="$work/$case"
rm -rf "$dir"
mkdir -p "$dir"
python3 "$here/make_signals.py" "$dir"

# Each case: plugin, module, input file, lv2apply's -c pairs, and vexhost's
# --in, --set and --out options (outputs in port order, one file).
lv2_controls=()
lilv_args=()
case "$case" in
    limiter-limiting)
        plugin=limiter module="wz_Limiter(SSE)"
        lilv_args=(input_1=stereo.wav#1 input_2=stereo.wav#2 peak_v=levels.wav#1
            release_v=levels.wav#2)
        render=(--in "Input 1=stereo.wav#1" --in "Input 2=stereo.wav#2"
            --in "Peak (V)=levels.wav#1" --in "Release (V)=levels.wav#2"
            --out "Max Out=ref.wav" --out "Output 1=ref.wav" --out "Output 2=ref.wav") ;;
    peak-follower-times)
        plugin=peak-follower module=wz_PeakFollowerMAX
        lilv_args=(input_1=stereo.wav#1 input_2=stereo.wav#2 attack_v_ms=levels.wav#2
            decay_v_ms=levels.wav#3 mode_se_ms=1)
        render=(--in "Input 1=stereo.wav#1" --in "Input 2=stereo.wav#2"
            --in "Attack (V / MS)=levels.wav#2" --in "Decay (V / MS)=levels.wav#3"
            --set "Mode (SE / MS)=1" --out "Envelope Out >=ref.wav") ;;
    limiter)
        plugin=limiter module="wz_Limiter(SSE)" input=stereo.wav
        render=(--in "Input 1=stereo.wav#1" --in "Input 2=stereo.wav#2"
            --out "Max Out=ref.wav" --out "Output 1=ref.wav" --out "Output 2=ref.wav") ;;
    shaper)
        plugin=shaper module=wz_4Shaping input=mono.wav
        lv2_controls=(-c y4 -22.5 -c y5 -15)
        render=(--in "INPUT=mono.wav#1" --set "Y4=-22.5" --set "Y5=-15" --out "OUTPUT=ref.wav") ;;
    shaper-crossed)
        plugin=shaper module=wz_4Shaping input=mono.wav
        lv2_controls=(-c x2 -20 -c x3 -50 -c y1 10 -c y3 5)
        render=(--in "INPUT=mono.wav#1" --set "X2=-20" --set "X3=-50" --set "Y1=10" --set "Y3=5"
            --out "OUTPUT=ref.wav") ;;
    rectifier)
        plugin=rectifier module="wz_Dual_Rectifier (SSE)" input=stereo.wav
        render=(--in "Input 1=stereo.wav#1" --in "Input 2=stereo.wav#2"
            --out "Output 1=ref.wav" --out "Output 2=ref.wav") ;;
    peak-follower)
        plugin=peak-follower module=wz_PeakFollowerMAX input=stereo.wav
        lv2_controls=(-c mode_se_ms 1)
        render=(--in "Input 1=stereo.wav#1" --in "Input 2=stereo.wav#2" --set "Mode (SE / MS)=1"
            --out "Envelope Out >=ref.wav") ;;
    db2volts)
        plugin=db2volts module=wz_DSPdB2Volts input=mono.wav
        render=(--in "dB=mono.wav#1" --out "Volts=ref.wav") ;;
    *)
        echo "unknown case $case" >&2
        exit 2 ;;
esac

cd "$dir"
if [ ${#lilv_args[@]} -gt 0 ]; then
    "$lilv_host" render "$uri#$plugin" lv2.wav "${lilv_args[@]}"
else
    lv2apply -i "$input" -o lv2.wav ${lv2_controls[@]+"${lv2_controls[@]}"} "$uri#$plugin"
fi
"$vexhost" render "$pack" "$module" "${render[@]}" >render.log 2>&1 || { cat render.log; exit 1; }
python3 "$here/compare_wav.py" lv2.wav ref.wav

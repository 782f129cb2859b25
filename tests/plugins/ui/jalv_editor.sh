#!/usr/bin/env bash
# One plugin's editor in jalv.gtk3 on a display of its own (Xvfb, Mesa):
#   jalv_editor.sh BUILD SOURCE WORK SLUG
# The editor must open at its default size with every control and meter in
# its place (check_editor.py layout); what the musician does with the mouse
# or the keys (sent with xdotool) must be drawn, and must reach the plugin
# through the host, which shows in the meters jalv prints; while clicks play
# through the plugin the meters move. Skipped (77) where Xvfb, xdotool,
# ImageMagick, jalv.gtk3 or JACK are missing.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(realpath "$1") source=$(realpath "$2") work=$3 slug=$4
source "$here/editor_session.sh"
missing=$(editor_missing | tr '\n' ' ')
if [ -n "$missing" ]; then
    echo "not installed: $missing"
    exit 77
fi
dir=$work/$slug
rm -rf "$dir"
mkdir -p "$dir/home"
dir=$(realpath "$dir")
export HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config
export LV2_PATH=$build/plugins/lv2:/usr/lib/lv2
trap editor_end EXIT
check() { python3 "$here/check_editor.py" "$@"; }
uri_base=${VEXLOW_LV2_URI:-https://www.vexlow-audio.com/lv2/vexlow-ii}
lv2_id=$(python3 "$source/tools/plugin_facts.py" names "$source/pack/manifest.json" |
    awk -F'\t' -v s="$slug" '$1 == s {print $4}')
log=$dir/jalv.out

editor_begin "$dir"
editor_open "$uri_base#$lv2_id"
sleep 1
editor_shot "$dir/first.png"
check layout "$slug" "$dir/first.png"

# The window's origin on the screen, where xdotool's moves are given.
eval "$(xdotool getwindowgeometry --shell "$editor_window")"
at() { xdotool mousemove $((X + $1)) $((Y + $2)); }
drag() {  # from x y by dx dy, in steps
    local x=$1 y=$2 dx=$3 dy=$4 k
    at "$x" "$y"
    xdotool mousedown 1
    for k in 1 2 3 4 5 6 7 8 9 10; do
        at $((x + dx * k / 10)) $((y + dy * k / 10))
        sleep 0.02
    done
    xdotool mouseup 1
}
settle() { sleep "${1:-1}"; }

case $slug in
    limiter)
        check moved "$log" in_peak -6
        check lit "$dir/first.png" 214 56 52 250
        check lit "$dir/first.png" 270 56 52 250
        # Threshold dragged down: the output is held far lower.
        drag 61 97 0 150
        settle 1.5
        editor_shot "$dir/dragged.png"
        check differ "$dir/first.png" "$dir/dragged.png" 16 44 92 112
        check printed "$log" out_peak -60 -40
        check lit "$dir/dragged.png" 326 56 52 250
        # The keys to the editor's own window (the framework's, of class
        # DISTRHO-NAME, inside jalv's), then Tab to Threshold, Return, a value
        # typed with its unit, Return. A click where nothing is takes the
        # focus the drag gave Threshold.
        at 100 310
        xdotool click 1
        xdotool windowfocus --sync "$(xdotool search --class "DISTRHO-" | head -n 1)"
        xdotool key Tab Return
        xdotool key --delay 20 BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace \
            BackSpace BackSpace BackSpace BackSpace
        xdotool type --delay 30 -- "-12 dB"
        xdotool key Return
        settle 1.5
        check printed "$log" out_peak -12.5 -11.5
        # Its wheel and a double click back to the default (-1 dB).
        at 61 97
        xdotool click 4 click 4
        settle 0.5
        xdotool click --repeat 2 --delay 80 1
        settle 1.5
        check printed "$log" out_peak -1.5 -0.5
        ;;
    float-scaler)
        # Five wheel notches up on Input: 2 V each. The result is the module's.
        at 64 100
        xdotool click --repeat 5 --delay 50 4
        settle 1.5
        editor_shot "$dir/wheel.png"
        check differ "$dir/first.png" "$dir/wheel.png" 16 44 96 120
        check printed "$log" result 9.99 10.01
        # Multiply dragged up: Input x Multiply.
        drag 168 100 0 -20
        settle 1.5
        check printed "$log" result 20 1000
        ;;
    shaper)
        check moved "$log" in_peak -6
        # Breakpoint 5 (0 dV, 0 dV) dragged up 100 units: Y5 to 50 dV.
        drag 220 234 0 -100
        settle 1
        editor_shot "$dir/dragged.png"
        check differ "$dir/first.png" "$dir/dragged.png" 20 34 400 200
        check differ "$dir/first.png" "$dir/dragged.png" 542 358 104 66
        ;;
    peak-follower)
        check moved "$log" in_peak -6
        check moved "$log" envelope 0.3
        check lit "$dir/first.png" 214 56 52 230
        check lit "$dir/first.png" 270 56 52 230
        # The mode switched with a click.
        at 112 195
        xdotool click 1
        settle 1
        editor_shot "$dir/mode.png"
        check differ "$dir/first.png" "$dir/mode.png" 16 186 192 30
        ;;
    db2volts)
        at 110 85
        xdotool click 1
        settle 1
        editor_shot "$dir/switch.png"
        check differ "$dir/first.png" "$dir/switch.png" 16 76 190 30
        ;;
    rectifier)
        check moved "$log" out_peak -6
        check lit "$dir/first.png" 250 56 70 150
        check lit "$dir/first.png" 330 56 70 150
        ;;
esac
editor_close
echo "$slug: the editor passed"

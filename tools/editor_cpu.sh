#!/usr/bin/env bash
# The editors' CPU, measured under Xvfb with Mesa's software OpenGL: the share
# of one core jalv.gtk3 takes with a plugin's editor open, and with jalv's
# generic controls instead, while nothing plays and while clicks play
# through the plugin (jalv sends the meters 30 times a second), 10 seconds
# each once the editor has settled. Not a test: figures for the bench notes.
#   editor_cpu.sh BUILD [SLUG...]   (default: limiter shaper peak-follower)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath "$1")
shift
slugs=("$@")
[ ${#slugs[@]} -gt 0 ] || slugs=(limiter shaper peak-follower)
source "$root/tests/plugins/ui/editor_session.sh"
missing=$(editor_missing)
[ -z "$missing" ] || { echo "not installed: $missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'editor_end; rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME"
export LV2_PATH=$build/plugins/lv2:/usr/lib/lv2
uri_base=${VEXLOW_LV2_URI:-https://www.vexlow-audio.com/lv2/vexlow-ii}
tick=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Per cent of one core that process $1 used over 10 seconds.
measure() {
    local before after
    before=$(cpu "$1")
    sleep 10
    after=$(cpu "$1")
    echo $(((after - before) * 100 / tick / 10))
}
inputs() { jack_lsp vexlow: | grep ':lv2_in_'; }
editor_begin "$work"
printf '%-14s %-8s %9s %9s\n' plugin view idle playing
for slug in "${slugs[@]}"; do
    lv2=$(python3 "$root/tools/plugin_facts.py" names "$root/pack/manifest.json" |
        awk -F'\t' -v s="$slug" '$1 == s {print $4}')
    for view in editor generic; do
        args=()
        [ $view = editor ] || args=(-g)
        editor_open "$uri_base#$lv2" ${args[@]+"${args[@]}"}
        pid=$(pgrep -n -f "jalv.gtk3 -n vexlow")
        for port in $(inputs); do jack_disconnect metro:300_bpm "$port"; done
        # The meters fall back and the histories scroll out their start.
        sleep 10
        idle=$(measure "$pid")
        for port in $(inputs); do jack_connect metro:300_bpm "$port"; done
        sleep 2
        playing=$(measure "$pid")
        printf '%-14s %-8s %8s%% %8s%%\n' "$slug" "$view" "$idle" "$playing"
        editor_close
    done
done

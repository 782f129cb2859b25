#!/usr/bin/env bash
# Writes docs/editors/SLUG.png: each plugin's editor at its default size, as
# jalv.gtk3 shows it on a display of its own (Xvfb with Mesa), with clicks
# playing through it so that the meters show something.
#   editor_shots.sh BUILD [OUT]   BUILD: a Linux build folder (plugins/lv2 in
#                                 it); OUT: docs/editors by default
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath "$1")
out=${2:-$root/docs/editors}
source "$root/tests/plugins/ui/editor_session.sh"
missing=$(editor_missing)
if [ -n "$missing" ]; then
    echo "editor_shots.sh: not installed: $missing" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'editor_end; rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME" "$out"
export LV2_PATH=$build/plugins/lv2:/usr/lib/lv2
uri_base=${VEXLOW_LV2_URI:-https://www.vexlow-audio.com/lv2/vexlow-ii}
editor_begin "$work"
while IFS=$'\t' read -r slug _name _clap lv2; do
    editor_open "$uri_base#$lv2"
    # A few seconds of clicks in the histories.
    sleep 3
    editor_shot "$work/$slug.png"
    editor_close
    # Written without a time stamp, so that the same picture is the same file.
    convert "$work/$slug.png" -strip -define png:exclude-chunks=date,time "$out/$slug.png"
    echo "wrote $out/$slug.png"
done < <(python3 "$root/tools/plugin_facts.py" names "$root/pack/manifest.json")

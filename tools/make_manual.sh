#!/usr/bin/env bash
# Writes the manual, one self-contained HTML page, for a built pack: first
# the DAW plugins, each by its name with its controls in the plugin's units
# (tools/manual_plugins.py, from pack/manifest.json, with the editors'
# pictures in docs/editors/), then the module reference. It
# renders pictures of the audio modules from fixed test signals
# (tools/manual_signals.py) with `vexhost render --plot`, each twice where
# render can (wide for desktops, narrow for phones), then `vexhost doc --html`
# puts them with the pack's notes file (the texts, pin rows and plugin facts
# that tools/pack_notes.py writes from pack/manifest.json beside the pack
# when it is built) and the pins together.
#   tools/make_manual.sh VEXHOST PACK OUTPUT.html [--check]
# With --check, OUTPUT.html is compared with what would be written instead.
set -euo pipefail
if [ $# -lt 3 ]; then
    echo "usage: $0 VEXHOST PACK OUTPUT.html [--check]" >&2
    exit 2
fi
vexhost="$(realpath "$1")" pack="$(realpath "$2")" output=$3 mode=${4:-write}
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
notes="${pack%.*}.notes.tsv"
if [ ! -f "$notes" ]; then
    echo "$notes is missing: building the pack writes it beside the pack" >&2
    exit 1
fi
work="$(mktemp -d /tmp/vexlow-manual.XXXXXX)"
trap 'rm -rf "$work"' EXIT

python3 "$here/../tools/manual_signals.py" "$work"
# Phones get pictures drawn 400 px wide, where render can draw them so. (grep
# reads the whole help: grep -q would stop at the match, and vexhost, still
# writing, would end on SIGPIPE, which pipefail takes for a failure.)
narrow=
if "$vexhost" render --help | grep -- '--plot-width' >/dev/null; then
    narrow=400
fi

# picture MODULE NAME CAPTION RENDER-ARGUMENTS...: renders NAME.svg (and
# NAME-narrow.svg) in the work folder, so the pictures name the signals
# without a path, and adds its picture line to the notes. Render draws a
# gain-reduction lane for a module with gain lines in the pack's notes, which
# the caption then names.
picture() {
    local module=$1 name=$2 caption=$3
    shift 3
    (cd "$work" && "$vexhost" render "$pack" "$module" "$@" --plot "$name.svg" >/dev/null)
    if grep -q '>Gain reduction' "$work/$name.svg"; then
        caption+=" The lowest lane is the gain reduction, in dB."
    fi
    if [ -n "$narrow" ]; then
        (cd "$work" && "$vexhost" render "$pack" "$module" "$@" --plot-width "$narrow" \
            --plot "$name-narrow.svg" >/dev/null)
        printf 'picture\t%s\t%s\t%s\t%s\n' "$module" "$name.svg" "$caption" "$name-narrow.svg"
    else
        printf 'picture\t%s\t%s\t%s\n' "$module" "$name.svg" "$caption"
    fi >>"$work/pictures.tsv"
}

# The pictures, each with its module, caption and render arguments, are the
# manifest's.
pictures="$(python3 "$here/manifest.py" pictures "$here/../pack/manifest.json")"
: >"$work/pictures.tsv"
while IFS=$'\t' read -r -a fields; do
    picture "${fields[@]}" </dev/null
done <<<"$pictures"

cat "$notes" "$work/pictures.tsv" >"$work/notes.tsv"
# The first part, the DAW plugins by their names, from the manifest, with the
# editors' pictures of docs/editors/ where they are.
python3 "$here/manual_plugins.py" "$here/../pack/manifest.json" "$here/../docs/editors" \
    "$work/plugins.html"
"$vexhost" doc --html --notes "$work/notes.tsv" --pictures "$work" --front "$work/plugins.html" \
    "$pack" >"$work/manual.html"
# Every pin of every module has its row in the manifest.
if grep -q 'class="undescribed"' "$work/manual.html"; then
    echo "pack/manifest.json describes not every pin: the manual lists these without a word:" >&2
    grep -o '<tr class="undescribed"><td><code class="pin">[^<]*</code><span class="host">[^<]*' \
        "$work/manual.html" | sed 's/<[^>]*>/ /g' >&2
    exit 1
fi
if [ "$mode" = --check ]; then
    if ! cmp -s "$work/manual.html" "$output"; then
        echo "$output is stale: it differs from what tools/make_manual.sh writes for the built" \
            "pack. Regenerate it with scripts/docs and commit it." >&2
        exit 1
    fi
else
    cp "$work/manual.html" "$output"
fi

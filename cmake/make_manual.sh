#!/usr/bin/env bash
# Writes the module manual, one self-contained HTML page, for a built pack:
# renders a picture of each audio module from fixed test signals
# (cmake/make_signals.py) with `vexhost render --plot`, then
# `vexhost doc --html` puts them with docs/manual.tsv, the plugins' facts from
# pack/manifest.json (tools/plugin_facts.py manual) and the pins together.
#   cmake/make_manual.sh VEXHOST PACK OUTPUT.html [--check]
# With --check, OUTPUT.html is compared with what would be written instead.
set -euo pipefail
if [ $# -lt 3 ]; then
    echo "usage: $0 VEXHOST PACK OUTPUT.html [--check]" >&2
    exit 2
fi
vexhost="$(realpath "$1")" pack="$(realpath "$2")" output=$3 mode=${4:-write}
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d /tmp/vexlow-manual.XXXXXX)"
trap 'rm -rf "$work"' EXIT

python3 "$here/make_signals.py" "$work"
# Runs in the work folder, so the pictures name the signals without a path.
render() {
    local picture=$1 module=$2
    shift 2
    (cd "$work" && "$vexhost" render "$pack" "$module" "$@" --plot "$picture" >/dev/null)
}
render limiter.svg "wz_Limiter(SSE)" --in "Input 1=burst.wav#1" --in "Input 2=burst.wav#2" \
    --set "Peak (V)=0.5" --out "Output 1=limited.wav" --out "Output 2=limited.wav" \
    --out "Max Out=max.wav"
render shaper-default.svg wz_4Shaping --in "INPUT=ramp_shaper.wav" --out "OUTPUT=shaped.wav"
render shaper-bent.svg wz_4Shaping --in "INPUT=ramp_shaper.wav" --set "Y4=-22.5" \
    --set "Y5=-15" --out "OUTPUT=shaped.wav"
render follower.svg wz_PeakFollowerMAX --in "Input 1=burst.wav#1" --in "Input 2=burst.wav#2" \
    --set "Attack (V / MS)=0.1" --set "Decay (V / MS)=5" --out "Envelope Out >=envelope.wav"
render converter.svg wz_DSPdB2Volts --in "dB=ramp_db.wav" --out "Volts=volts.wav"
render rectifier.svg "wz_Dual_Rectifier (SSE)" --in "Input 1=burst.wav#1" \
    --in "Input 2=burst.wav#2" --out "Output 1=rectified.wav" --out "Output 2=rectified.wav"

# The notes: the hand-written ones, then what the manifest says of the DAW plugins.
python3 "$here/../tools/plugin_facts.py" manual "$here/../pack/manifest.json" "$work/plugins.tsv"
cat "$here/../docs/manual.tsv" "$work/plugins.tsv" >"$work/notes.tsv"
"$vexhost" doc --html --notes "$work/notes.tsv" --pictures "$work" "$pack" >"$work/manual.html"
if [ "$mode" = --check ]; then
    if ! cmp -s "$work/manual.html" "$output"; then
        echo "$output is stale: it differs from what cmake/make_manual.sh writes for the built" \
            "pack. Regenerate it with scripts/docs and commit it." >&2
        exit 1
    fi
else
    cp "$work/manual.html" "$output"
fi

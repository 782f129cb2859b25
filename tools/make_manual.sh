#!/usr/bin/env bash
# Writes the module manual, one self-contained HTML page, for a built pack:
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
# Phones get pictures drawn 400 px wide, where render can draw them so.
narrow=
if "$vexhost" render --help | grep -q -- '--plot-width'; then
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

caption="The music excerpt through the limiter with threshold −6.0 dBFS (\"Peak (V)\" 0.5 V) and \
release 150 ms (\"Release (V)\" 15 V, its default): every kick and snare above half scale is \
brought down to 0.5 at once, on both channels by the same gain, which comes back over the next \
few hundred milliseconds."
picture "wz_Limiter(SSE)" limiter "$caption" \
    --in "Input 1=music.wav#1" --in "Input 2=music.wav#2" --set "Peak (V)=0.5" \
    --set "Release (V)=15" --out "Output 1=limited.wav" --out "Output 2=limited.wav"
picture wz_4Shaping shaper-clip "The left channel of the excerpt through a soft-clip curve: X1 \
to X5 −10, −5, 0, 5, 10 dV (−1 to +1 V) and Y1 to Y5 −7, −4.5, 0, 4.5, 7 dV, the plugin preset \
\"Full-range soft clip\". \"OUTPUT\" is what the curve takes off: a tenth of the signal below \
half scale, and more on the peaks (0.25 of a peak of 0.9). Added to \"INPUT\" it gives the \
clipped sound, whose peaks stay below 0.7." \
    --in "INPUT=music.wav#1" --set "X1=-10" --set "X2=-5" --set "X3=0" --set "X4=5" \
    --set "X5=10" --set "Y1=-7" --set "Y2=-4.5" --set "Y3=0" --set "Y4=4.5" --set "Y5=7" \
    --out "OUTPUT=clip.wav"
picture wz_4Shaping shaper-default "The default curve: a ramp from −7 V to +1 V through the \
default breakpoints, X1 to X5 and Y1 to Y5 both −60, −45, −30, −15, 0 dV (−6 V to 0 V). The \
curve is the identity line, so \"OUTPUT\" is 0 throughout (within rounding, at most −319 \
dBFS); it is 0 on audio too, which lies between −1 V and +1 V. Move the breakpoints over −10 to +10 dV and bend a Y to shape sound." \
    --in "INPUT=ramp_shaper.wav" --out "OUTPUT=shaped.wav"
picture wz_PeakFollowerMAX follower "The excerpt through the follower with attack 1 ms \
(\"Attack (V / MS)\" 0.1 V) and decay 100 ms (\"Decay (V / MS)\" 10 V) in SE mode, the plugin's \
defaults: the envelope of the louder channel jumps with every hit and falls between them." \
    --in "Input 1=music.wav#1" --in "Input 2=music.wav#2" --set "Attack (V / MS)=0.1" \
    --set "Decay (V / MS)=10" --out "Envelope Out >=envelope.wav"
picture wz_DSPdB2Volts converter "A ramp from −6 V (−60 dB) to +1 V (+10 dB) into \"dB\": \
\"Volts\" rises from a factor of 0.001 through 1 at 0 V (0 dB) to 3.16 at +10 dB." \
    --in "dB=ramp_db.wav" --out "Volts=volts.wav"
picture "wz_Dual_Rectifier (SSE)" rectifier "The excerpt rectified: every sample's absolute \
value, the negative half folded up, which puts the bass an octave higher." \
    --in "Input 1=music.wav#1" --in "Input 2=music.wav#2" --out "Output 1=rectified.wav" \
    --out "Output 2=rectified.wav"

cat "$notes" "$work/pictures.tsv" >"$work/notes.tsv"
"$vexhost" doc --html --notes "$work/notes.tsv" --pictures "$work" "$pack" >"$work/manual.html"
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

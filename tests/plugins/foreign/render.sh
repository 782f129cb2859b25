#!/usr/bin/env bash
# Renders the test signal through an LV2 plugin with a foreign host and
# compares what it wrote, bit for bit over the input's length, with what
# tools/plugin_reference.py renders with vexhost for the same settings:
#   render.sh VEXHOST PACK BUILD SOURCE WORK NAME HOST SLUG [SYMBOL=VALUE ...]
# With the setting signal=silence the host plays silence.wav instead, and
# every channel it writes must be silent (facts.py silent): no default output
# of a plugin carries DC or a control signal. With like=OTHER:SYMBOL every
# output must carry what output SYMBOL of plugin OTHER gives at its defaults.
# HOST is
#   ffmpeg   ffmpeg -af lv2 into 32-bit float WAV, once in the frames the WAV
#            reader gives and once in frames of 61 (asetnsamples)
#   lv2file  lv2file, once in its own blocks and once in blocks of 61
# Both feed the plugin's audio inputs from the file's channels and write its
# audio outputs in port order; facts.py compare matches them to the
# reference's channels. bypass=1 is the host's bypass: the lv2:enabled port
# that DPF adds, at 0.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
host=$1 slug=$2
shift 2
uri=$uri_base#$(facts lv2-id "$slug")
make_signals
cd "$dir"
input=stereo.wav settings=() like=""
for setting in "$@"; do
    case $setting in
        signal=silence) input=silence.wav ;;
        like=*) like=${setting#like=} ;;
        *) settings+=("$setting") ;;
    esac
done
if [ -n "$like" ]; then
    reference "${like%%:*}" stereo.wav other.wav
    facts like "$slug" "${like%%:*}" "${like#*:}" other.wav reference.wav
elif [ $input = stereo.wav ]; then
    reference "$slug" stereo.wav reference.wav ${settings[@]+"${settings[@]}"}
fi

controls=()
for setting in ${settings[@]+"${settings[@]}"}; do
    symbol=${setting%%=*} value=${setting#*=}
    if [ "$symbol" = bypass ]; then
        symbol=lv2_enabled value=$(python3 -c "print(1 - float('$value'))")
    fi
    controls+=("$symbol" "$value")
done

# ffmpeg's filter graph reads its arguments twice: the colons of the URI need
# a backslash in the filter's own option string, quoted once for the graph.
ffmpeg_render() {
    local out=$1 before=$2 c="" i
    for ((i = 0; i < ${#controls[@]}; i += 2)); do
        c+="${c:+|}${controls[i]}=${controls[i + 1]}"
    done
    local filter="lv2='p=${uri//:/\\:}${c:+:c=$c}'"
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$input" -af "$before$filter" \
        -c:a pcm_f32le "$out" >"$out.log" 2>&1 || {
        # ffmpeg's filter offers no options feature: the plugins' entry gives
        # the framework its own, so they start all the same.
        cat "$out.log"
        return 1
    }
    [ ! -s "$out.log" ] || { cat "$out.log"; return 1; }
}

# lv2file clamps the output to [-1, 1] unless told not to check for clipping.
lv2file_render() {
    local out=$1 i p=()
    shift
    for ((i = 0; i < ${#controls[@]}; i += 2)); do
        p+=(-p "${controls[i]}:${controls[i + 1]}")
    done
    lv2file --ignore-clipping "$@" -i "$input" -o "$out" ${p[@]+"${p[@]}"} "$uri" \
        >"$out.log" 2>&1 || { cat "$out.log"; return 1; }
    # It notes how it runs the plugin; anything else is a complaint.
    if grep -v -e '^Note: Running 1 instances of the plugin\.$' \
        -e '^Note: Mapping audio channels to plugin ports based on ordering$' "$out.log"; then
        return 1
    fi
}

status=0
case "$host" in
    ffmpeg)
        runs=("ffmpeg.wav:" "ffmpeg61.wav:asetnsamples=n=61:p=0,") ;;
    lv2file)
        runs=("lv2file.wav:" "lv2file61.wav:-b 61") ;;
    *)
        echo "unknown host $host" >&2
        exit 2 ;;
esac
for run in "${runs[@]}"; do
    out=${run%%:*} option=${run#*:}
    echo "== $host ${option:-(its own blocks)}"
    if [ "$host" = ffmpeg ]; then
        ffmpeg_render "$out" "$option" || { status=1; continue; }
    else
        # shellcheck disable=SC2086 # the option is one or two words
        lv2file_render "$out" $option || { status=1; continue; }
    fi
    if [ $input = silence.wav ]; then
        facts silent "$slug" "$out" || status=1
    else
        facts compare "$slug" "$uri" "$out" reference.wav || status=1
    fi
done
exit $status

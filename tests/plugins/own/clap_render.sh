#!/usr/bin/env bash
# Plays the test signals through a CLAP plugin with the project's CLAP host
# and compares the output with what the module gives in vexhost, bit for bit
# (tools/plugin_reference.py renders that from the pack file).
#   tests/plugins/own/clap_render.sh MODE WORK PLUGIN.clap PLUGIN_ID VEXHOST PACK HOST SLUG \
#       [ARGS...] [-- EMULATOR...]
# Settings are SYMBOL=VALUE by the manifest's symbols (plain units); the host
# gets them by the CLAP parameter's name. EMULATOR runs a cross-built HOST
# (cmake/wine-run); VEXHOST and PACK are then those of the Linux build.
# MODE and its ARGS:
#   ref SETTINGS... [out:NAME=VALUE...] [meter:NAME=CHANNEL...] [host:OPTION...]
#                     the output equals the reference; an out: item also wants
#                     that last value of an output parameter, a meter: item
#                     the last sample of the reference's channel CHANNEL (from
#                     1) there, a host: item is an option of the host's render
#                     (--in-place)
#   silent SETTINGS... [out:NAME=VALUE...]
#                     fed silence, the plugin outputs silence on every channel
#                     (no DC, no control signal)
#   clamp SETTINGS... values outside a parameter's range give what its nearest
#                     end gives
#   split SETTINGS... calls of 1, 7, 64 and 4096 frames each give the reference
#   state SETTINGS... the state saved after a render with SETTINGS, loaded into
#                     a new instance that gets no settings, gives the same output
#   old_state STATE SETTINGS...
#                     a state an earlier build saved with SETTINGS, loaded into
#                     a new instance that gets no settings, gives the reference
#                     of SETTINGS
#   at FRAME SYMBOL=VALUE [SETTINGS...]
#                     a change at FRAME (inside a call or at its start) changes
#                     the output exactly from FRAME on, to what the new value
#                     gives from the start (for a module that keeps no state)
#   at_onset FRAME SYMBOL=VALUE [SETTINGS...]
#                     the same for any module: the output is the old one before
#                     FRAME and differs at FRAME
# Exits 77 (skipped) when VEXHOST or PACK is missing.
set -euo pipefail
if [ $# -lt 8 ]; then
    sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2
    exit 2
fi
mode=$1 work=$2 clap=$3 plugin_id=$4 vexhost=$5 pack=$6 host=$7 slug=$8
shift 8
args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    args+=("$1")
    shift
done
[ $# -gt 0 ] && shift
emulator=("$@")
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
manifest="$root/pack/manifest.json"
check=(python3 "$here/clap_check.py")
make_signals="$root/tests/lv2/make_signals.py"
compare=(python3 "$root/tests/lv2/compare_wav.py")

for file in "$vexhost" "$pack"; do
    if [ ! -f "$file" ]; then
        echo "skipped: $file is missing (the reference needs a Linux build)"
        exit 77
    fi
done
vexhost=$(realpath "$vexhost") pack=$(realpath "$pack")
clap=$(realpath "$clap") host=$(realpath "$host")

rm -rf "$work"
mkdir -p "$work"
cd "$work"
python3 "$make_signals" .
case $("${check[@]}" inputs "$manifest" "$slug") in
    1) input=mono.wav ;;
    *) input=stereo.wav ;;
esac

# The host's --set options for settings given by symbol.
set_options() {
    local line
    [ $# -gt 0 ] || return 0
    "${check[@]}" names "$manifest" "$slug" "$@" >names.txt
    while IFS= read -r line; do
        printf '%s\n' --set "$line"
    done <names.txt
}

# render OUT.wav [HOST OPTIONS...]: the plugin through the CLAP host.
render() {
    local out=$1
    shift
    if ! "${emulator[@]}" "$host" render "$clap" "$plugin_id" "$input" "$out" "$@" \
        >"$out.log" 2>&1; then
        echo "the CLAP host failed: $host render $clap $plugin_id $input $out $*" >&2
        cat "$out.log" >&2
        exit 1
    fi
}

# reference OUT.wav [SETTINGS...]: what the module gives in vexhost.
reference() {
    local out=$1
    shift
    python3 "$root/tools/plugin_reference.py" "$vexhost" "$pack" "$slug" "$input" "$out" "$@"
}

settings=() expects=() meters=() host_options=()
collect() {
    local item
    for item in "$@"; do
        case $item in
            out:*) expects+=("${item#out:}") ;;
            meter:*) meters+=("${item#meter:}") ;;
            host:*) host_options+=("${item#host:}") ;;
            *) settings+=("$item") ;;
        esac
    done
}

options=()
load_options() {
    local line
    options=()
    while IFS= read -r line; do options+=("$line"); done < <(set_options "$@")
}

# The out: items against the render's log.
check_expects() {
    local expect name value
    for expect in "${expects[@]+"${expects[@]}"}"; do
        name=${expect%=*} value=${expect##*=}
        if ! tr -d '\r' <clap.wav.log | grep -qxF "param $name = $value"; then
            echo "the host did not report $name = $value:" >&2
            cat clap.wav.log >&2
            exit 1
        fi
        echo "$name = $value"
    done
}

case $mode in
    ref)
        collect "${args[@]+"${args[@]}"}"
        load_options "${settings[@]+"${settings[@]}"}"
        render clap.wav "${options[@]+"${options[@]}"}" \
            "${host_options[@]+"${host_options[@]}"}"
        reference ref.wav "${settings[@]+"${settings[@]}"}"
        "${compare[@]}" clap.wav ref.wav
        check_expects
        if [ ${#meters[@]} -gt 0 ]; then
            "${check[@]}" meter "$manifest" "$slug" clap.wav.log ref.wav "${meters[@]}"
        fi ;;
    silent)
        collect "${args[@]+"${args[@]}"}"
        load_options "${settings[@]+"${settings[@]}"}"
        input=silence.wav
        render clap.wav "${options[@]+"${options[@]}"}"
        "${check[@]}" silent clap.wav
        check_expects ;;
    clamp)
        settings=("${args[@]}")
        load_options "${settings[@]}"
        render clap.wav "${options[@]}"
        mapfile -t clamped < <("${check[@]}" clamp "$manifest" "$slug" "${settings[@]}")
        reference ref.wav "${clamped[@]}"
        "${compare[@]}" clap.wav ref.wav
        echo "${settings[*]} gave what ${clamped[*]} gives" ;;
    split)
        settings=("${args[@]+"${args[@]}"}")
        load_options "${settings[@]+"${settings[@]}"}"
        reference ref.wav "${settings[@]+"${settings[@]}"}"
        for n in 1 7 64 4096; do
            render "split$n.wav" --split "$n" "${options[@]+"${options[@]}"}"
            echo "calls of $n frames:"
            "${compare[@]}" "split$n.wav" ref.wav
        done ;;
    state)
        settings=("${args[@]}")
        load_options "${settings[@]}"
        render saved.wav "${options[@]}" --save-state state.bin
        render loaded.wav --load-state state.bin
        reference ref.wav "${settings[@]}"
        "${compare[@]}" saved.wav ref.wav
        if ! "${check[@]}" same loaded.wav saved.wav; then
            echo "the loaded state does not give the saved one's output" >&2
            exit 1
        fi
        echo "the loaded state gives the same output" ;;
    old_state)
        state=${args[0]}
        settings=("${args[@]:1}")
        render loaded.wav --load-state "$state"
        reference ref.wav "${settings[@]}"
        "${compare[@]}" loaded.wav ref.wav
        echo "the state $(basename "$state") gives ${settings[*]}" ;;
    at | at_onset)
        frame=${args[0]} change=${args[1]}
        settings=("${args[@]:2}")
        load_options "${settings[@]+"${settings[@]}"}"
        base_options=("${options[@]+"${options[@]}"}")
        load_options "$change"
        changed=${options[1]}
        render base.wav "${base_options[@]+"${base_options[@]}"}"
        render changed.wav "${base_options[@]+"${base_options[@]}"}" --at "$frame:$changed"
        reference ref.wav "${settings[@]+"${settings[@]}"}"
        "${compare[@]}" base.wav ref.wav
        if [ "$mode" = at_onset ]; then
            "${check[@]}" change base.wav changed.wav "$frame"
        else
            # The module keeps no state: with the new value from the start,
            # it gives from FRAME on what it gives after the change.
            reference after.wav "${settings[@]+"${settings[@]}"}" "$change"
            "${check[@]}" change base.wav changed.wav "$frame" after.wav
        fi ;;
    *)
        echo "unknown mode $mode" >&2
        exit 2 ;;
esac

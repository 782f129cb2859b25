# shellcheck shell=bash
# Sourced by the checks in this folder, which all start with the same arguments:
#   SCRIPT VEXHOST PACK BUILD SOURCE WORK NAME [...]
# BUILD holds plugins/{lv2,vst3,clap}, SOURCE is the checkout, WORK a folder
# of the build tree; each check works in WORK/NAME, made anew, with a home of
# its own there, so that no tool reads or writes the user's configuration.
set -euo pipefail
if [ $# -lt 6 ]; then
    echo "usage: $(basename "$0") VEXHOST PACK BUILD SOURCE WORK NAME [...]" >&2
    exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
vexhost=$(realpath "$1") pack=$(realpath "$2") build=$(realpath "$3") source=$(realpath "$4")
work=$5 name=$6
shift 6
manifest=$source/pack/manifest.json
plugins=$build/plugins
# shellcheck disable=SC2034 # for the scripts that source this
uri_base=${VEXLOW_LV2_URI:-https://www.vexlow-audio.com/lv2/vexlow-ii}

dir=$work/$name
rm -rf "$dir"
mkdir -p "$dir/home"
dir=$(realpath "$dir")
export HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config XDG_CACHE_HOME=$dir/home/.cache
export XDG_DATA_HOME=$dir/home/.local/share
# Only the plugins built here, and the LV2 vocabularies of the system.
export LV2_PATH=$plugins/lv2:/usr/lib/lv2

facts() { python3 "$here/facts.py" "$manifest" "$@"; }

# The input signals: stereo.wav, mono.wav (tests/lv2/make_signals.py).
make_signals() { python3 "$source/tests/lv2/make_signals.py" "$dir"; }

# What plugin $1 must output for input $2, with SYMBOL=VALUE settings after.
reference() {
    local slug=$1 input=$2 out=$3
    shift 3
    python3 "$source/tools/plugin_reference.py" "$vexhost" "$pack" "$slug" "$input" "$out" "$@"
}

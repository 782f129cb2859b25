#!/usr/bin/env bash
# `vexhost render PLUGIN IN OUT SETTINGS...` gives what the DAW plugin gives:
# the project's CLAP host plays the test signals through the CLAP plugin with
# the same settings (given to it in plain units), and the plugin's main
# outputs equal vexhost's output bit for bit. vexhost finds the pack beside
# itself and reads the settings in the musician's words (units, U+2212).
#   tests/render_plugin_form.sh VEXHOST HOST PLUGIN.clap PLUGIN_ID SLUG WORK \
#       WORD... -- SYMBOL=PLAIN...
set -euo pipefail
vexhost=$(realpath "$1") host=$(realpath "$2") clap=$(realpath "$3") id=$4 slug=$5 work=$6
shift 6
words=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    words+=("$1")
    shift
done
[ $# -gt 0 ] && shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
python3 "$here/lv2/make_signals.py" .
options=()
if [ $# -gt 0 ]; then
    while IFS= read -r line; do options+=(--set "$line"); done \
        < <(python3 "$here/plugins/own/clap_check.py" names "$here/../pack/manifest.json" "$slug" "$@")
fi
"$host" render "$clap" "$id" stereo.wav clap.wav "${options[@]+"${options[@]}"}" >clap.log 2>&1 ||
    { cat clap.log >&2; exit 1; }
"$vexhost" render "$slug" stereo.wav vexhost.wav "${words[@]+"${words[@]}"}"
python3 - clap.wav vexhost.wav <<'PY'
import struct, sys
def read(path):
    data = open(path, "rb").read()
    pos, channels, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        if tag == b"fmt ":
            channels = struct.unpack_from("<H", data, pos + 10)[0]
        elif tag == b"data":
            body = data[pos + 8:pos + 8 + size]
            samples = struct.unpack(f"<{len(body) // 4}I", body)
        pos += 8 + size + (size & 1)
    return channels, samples
(pc, plugin), (vc, ours) = read(sys.argv[1]), read(sys.argv[2])
frames = len(ours) // vc
if len(plugin) // pc != frames:
    sys.exit(f"the plugin gave {len(plugin) // pc} frames, vexhost {frames}")
for f in range(frames):
    for c in range(vc):
        if plugin[f * pc + c] != ours[f * vc + c]:
            sys.exit(f"frame {f}, channel {c + 1}: the plugin gave {plugin[f * pc + c]:#010x}, "
                     f"vexhost {ours[f * vc + c]:#010x}")
print(f"{frames} frames of {vc} channels, bit for bit")
PY

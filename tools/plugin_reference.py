#!/usr/bin/env python3
"""What a plugin must output, rendered by vexhost from the pack file:

    plugin_reference.py [--format lv2|vst3|clap] VEXHOST PACK SLUG IN.wav OUT.wav
                        [SYMBOL=VALUE ...]

IN.wav (32-bit float) has one channel per input port of plugin SLUG, in the
manifest's order; OUT.wav gets one channel per output port, in its order, as
long as IN.wav: every port of the manifest, or with --format the ports that
format's plugin has. Parameters are set by symbol in plain units (dB, ms,
...), the others stay at their defaults; `bypass=1` gives what the host's
bypass gives. The pin values come from the manifest's mappings
(tools/plugin_facts.py), each module instance is rendered by `vexhost render`
with them, and the ports that add or copy an input, or carry the module's
output only while a switch is on, are formed here in 32-bit float
arithmetic, as the plugin forms them.
"""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plugin_facts  # noqa: E402

MANIFEST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pack",
                        "manifest.json")


def read_wav(path, words=False):
    """(rate, channels) of a 32-bit float WAV file: lists of floats, or with
    words the samples' bits as unsigned integers (for comparing bit for bit)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] not in (b"RIFF", b"RF64") or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            code, channels, rate = struct.unpack_from("<HHI", body)
            bits = struct.unpack_from("<H", body, 14)[0]
            if code == 0xFFFE:
                code = struct.unpack_from("<H", body, 24)[0]
            if code != 3 or bits != 32:
                sys.exit(f"{path}: not 32-bit float samples")
            fmt = (channels, rate)
        elif tag == b"data":
            samples = body[: len(body) // 4 * 4]
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        sys.exit(f"{path}: no fmt or data chunk")
    channels, rate = fmt
    values = struct.unpack(f"<{len(samples) // 4}{'I' if words else 'f'}", samples)
    return rate, [list(values[c::channels]) for c in range(channels)]


def write_wav(path, rate, channels, words=False):
    """Writes channels (floats, or with words their bits) as 32-bit float WAV."""
    frames = len(channels[0]) if channels else 0
    interleaved = [c[i] for i in range(frames) for c in channels]
    data = struct.pack(f"<{len(interleaved)}{'I' if words else 'f'}", *interleaved)
    n = len(channels)
    fmt = struct.pack("<HHIIHH", 3, n, rate, rate * 4 * n, 4 * n, 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"fact" + struct.pack("<II", 4, frames)
    body += b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def setting_text(value):
    if isinstance(value, int):
        return str(value)
    return repr(plugin_facts.f32(value)) if value == value else "nan"


def main():
    args = sys.argv[1:]
    fmt = None
    if args[:1] == ["--format"] and len(args) > 1:
        fmt, args = args[1], args[2:]
        if fmt not in plugin_facts.FORMATS:
            sys.exit(f"unknown format {fmt}")
    if len(args) < 5:
        sys.exit(__doc__)
    vexhost, pack, slug, in_path, out_path = args[:5]
    settings = {}
    for arg in args[5:]:
        symbol, _, value = arg.partition("=")
        settings[symbol] = float(value)
    bypass = settings.pop("bypass", 0.0) >= 0.5
    plugin = plugin_facts.plugin_by_slug(plugin_facts.load(MANIFEST), slug)
    values = plugin_facts.settings_with_defaults(plugin, settings)
    pins = plugin_facts.pin_values(plugin, settings)
    rate, inputs = read_wav(in_path)
    if len(inputs) != len(plugin["inputs"]):
        sys.exit(f"{in_path} has {len(inputs)} channels; {slug} has "
                 f"{len(plugin['inputs'])} inputs")
    frames = len(inputs[0])
    outputs = [None] * len(plugin["outputs"])

    with tempfile.TemporaryDirectory() as work:
        for voice in range(plugin["voices"]):
            args = [vexhost, "render", pack, plugin["module"]]
            for p, port in enumerate(plugin["inputs"]):
                if port.get("pin") and port.get("voice", 0) == voice:
                    args += ["--in", f"{port['pin']}={os.path.abspath(in_path)}#{p + 1}"]
            for pin, value in pins.items():
                args += ["--set", f"{pin}={setting_text(value)}"]
            ports = [q for q, port in enumerate(plugin["outputs"])
                     if port.get("pin") and port.get("voice", 0) == voice]
            if not ports:
                continue
            # Each pin once, however many ports carry it.
            carried = list(dict.fromkeys(plugin["outputs"][q]["pin"] for q in ports))
            rendered = os.path.join(work, f"voice{voice}.wav")
            for pin in carried:
                args += ["--out", f"{pin}={rendered}"]
            run = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            if run.returncode != 0:
                sys.exit(f"vexhost render failed ({run.returncode}): {run.stderr.strip()}")
            _, channels = read_wav(rendered)
            for q in ports:
                outputs[q] = channels[carried.index(plugin["outputs"][q]["pin"])][:frames]

    f32 = plugin_facts.f32
    for q, port in enumerate(plugin["outputs"]):
        if bypass:
            outputs[q] = list(inputs[q]) if q < len(inputs) and not port.get("aux") \
                else [0.0] * frames
        elif "when" in port:
            if not plugin_facts.switch_on(values[port["when"]]):
                outputs[q] = list(inputs[port["through"]])
        elif "through" in port:
            outputs[q] = list(inputs[port["through"]])
        elif "plus" in port and not plugin_facts.switch_on(values.get(port.get("unless"), 0.0)):
            dry = next(inputs[p] for p, i in enumerate(plugin["inputs"])
                       if i.get("pin") == port["plus"]
                       and i.get("voice", 0) == port.get("voice", 0))
            outputs[q] = [f32(a + b) for a, b in zip(dry, outputs[q])]
        if len(outputs[q]) < frames:
            sys.exit(f"vexhost wrote {len(outputs[q])} frames of {frames}")
    write_wav(out_path, rate, [outputs[q] for q, port in enumerate(plugin["outputs"])
                               if plugin_facts.in_format(port, fmt)])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Compares two 32-bit float WAV files bit for bit over the first's length.

    compare_wav.py PLUGIN.wav REFERENCE.wav

PLUGIN.wav is what an LV2 host wrote, REFERENCE.wav what vexhost render wrote
for the same module and settings. vexhost renders the module's countdown after
its inputs end, so the reference may be longer; every frame of PLUGIN.wav must
equal the reference's frame at the same position, sample for sample, bit for bit.
"""
import struct
import sys


def read_float_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] not in (b"RIFF", b"RF64") or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    pos, channels, fmt, samples = 12, None, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt, channels = struct.unpack_from("<HH", body)
            bits = struct.unpack_from("<H", body, 14)[0]
            if fmt == 0xFFFE:  # extensible: the sub-format's first two bytes
                fmt = struct.unpack_from("<H", body, 24)[0]
            if fmt != 3 or bits != 32:
                sys.exit(f"{path}: not 32-bit float samples")
        elif tag == b"data":
            samples = body[: len(body) // 4 * 4]
        pos += 8 + size + (size & 1)
    if channels is None or samples is None:
        sys.exit(f"{path}: no fmt or data chunk")
    words = struct.unpack(f"<{len(samples) // 4}I", samples)
    return channels, words


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    plugin_channels, plugin = read_float_wav(sys.argv[1])
    reference_channels, reference = read_float_wav(sys.argv[2])
    if plugin_channels != reference_channels:
        sys.exit(f"{plugin_channels} channels against {reference_channels}")
    frames = len(plugin) // plugin_channels
    if frames == 0:
        sys.exit("the plugin wrote no frame")
    if len(reference) < len(plugin):
        sys.exit(f"the reference has {len(reference) // reference_channels} frames, "
                 f"the plugin {frames}")
    for i, (a, b) in enumerate(zip(plugin, reference)):
        if a != b:
            fa, fb = (struct.unpack("<f", struct.pack("<I", w))[0] for w in (a, b))
            sys.exit(f"frame {i // plugin_channels}, channel {i % plugin_channels + 1}: "
                     f"plugin {fa!r} ({a:#010x}), vexhost {fb!r} ({b:#010x})")
    print(f"{frames} frames x {plugin_channels} channels identical "
          f"(vexhost's tail: {len(reference) // reference_channels - frames} frames more)")


main()

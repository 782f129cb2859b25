#!/usr/bin/env python3
"""32-bit float WAV chores of the Ardour checks:

    wav_tool.py split IN.wav DEST.wav...
    wav_tool.py rate IN.wav OUT.wav RATE

split writes channel N of IN.wav into the N-th DEST.wav, a mono file. Each
DEST.wav must exist already as what Ardour's bounce made of the empty track:
a mono 32-bit float WAV file at IN.wav's rate and of IN.wav's length, so a
session whose native format, rate or region length is not what the check
expects stops here rather than playing something else.
rate writes IN.wav's samples unchanged into OUT.wav, with RATE as its rate:
the same signal for a session at another rate.
"""
import struct
import sys


def read(path):
    """(channels, rate, sample bytes) of a 32-bit float WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            code, channels, rate = struct.unpack_from("<HHI", body)
            bits = struct.unpack_from("<H", body, 14)[0]
            if code == 0xFFFE:  # extensible: the sub-format's first two bytes
                code = struct.unpack_from("<H", body, 24)[0]
            if code != 3 or bits != 32:
                sys.exit(f"{path}: not 32-bit float samples")
            fmt = channels, rate
        elif tag == b"data":
            samples = body[: len(body) // 4 * 4]
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        sys.exit(f"{path}: no fmt or data chunk")
    return fmt[0], fmt[1], samples


def write(path, channels, rate, samples):
    frames = len(samples) // (4 * channels)
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * 4 * channels, 4 * channels, 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"fact" + struct.pack("<II", 4, frames)
    body += b"data" + struct.pack("<I", len(samples)) + samples
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def split(source, destinations):
    channels, rate, samples = read(source)
    if channels != len(destinations):
        sys.exit(f"{source} has {channels} channels, the region {len(destinations)}")
    frames = len(samples) // (4 * channels)
    for c, path in enumerate(destinations):
        have_channels, have_rate, have = read(path)
        if (have_channels, have_rate, len(have) // 4) != (1, rate, frames):
            sys.exit(f"{path}: {have_channels} channel(s), {have_rate} Hz, "
                     f"{len(have) // 4 // have_channels} frames; expected 1, {rate}, {frames}")
        words = b"".join(samples[i:i + 4] for i in range(4 * c, len(samples), 4 * channels))
        write(path, 1, rate, words)


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "split":
        split(sys.argv[2], sys.argv[3:])
    elif len(sys.argv) == 5 and sys.argv[1] == "rate":
        channels, _, samples = read(sys.argv[2])
        write(sys.argv[3], channels, int(sys.argv[4]), samples)
    else:
        sys.exit(__doc__)


main()

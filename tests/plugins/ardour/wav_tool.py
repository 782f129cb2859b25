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
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools"))
import wav_file  # noqa: E402


def read(path):
    """(channels, rate, sample bytes) of a 32-bit float WAV file."""
    try:
        wave = wav_file.read(path)
    except wav_file.WavError as e:
        sys.exit(f"{path}: {e}")
    if wave.channels is not None and wave.sample_format != wav_file.FLOAT32:
        sys.exit(f"{path}: not 32-bit float samples")
    if wave.channels is None or wave.data is None:
        sys.exit(f"{path}: no fmt or data chunk")
    return wave.channels, wave.rate, wave.data[: len(wave.data) // 4 * 4]


def write(path, channels, rate, samples):
    wav_file.write_data(path, samples, channels, rate)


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

#!/usr/bin/env python3
"""Writes the fixed test signals of the manual's pictures as 32-bit float WAV
files at 44100 Hz into FOLDER:

- burst.wav: two channels; 0.2 s quiet, 0.3 s loud, 0.3 s quiet. Channel 1 a
  440 Hz sine at 0.25, then 1.0; channel 2 a 220 Hz sine at half those levels.
- ramp_shaper.wav: one channel rising in a straight line from -7 to +1 over 0.5 s.
- ramp_db.wav: one channel rising from -6 to +1 over 0.5 s.

  make_signals.py FOLDER
"""
import math
import os
import struct
import sys

RATE = 44100


def write_wav(path, channels):
    frames = len(channels[0])
    data = bytearray()
    for i in range(frames):
        for channel in channels:
            data += struct.pack("<f", channel[i])
    count = len(channels)
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16, 3,
                         count, RATE, RATE * 4 * count, 4 * count, 32, b"data", len(data))
    with open(path, "wb") as f:
        f.write(header + data)


def burst(frequency, scale):
    quiet, loud = int(0.2 * RATE), int(0.3 * RATE)
    samples = []
    for i in range(quiet + loud + loud):
        level = 1.0 if quiet <= i < quiet + loud else 0.25
        samples.append(scale * level * math.sin(2 * math.pi * frequency * i / RATE))
    return samples


def ramp(start, end, seconds):
    n = int(seconds * RATE)
    return [start + (end - start) * i / (n - 1) for i in range(n)]


def main():
    folder = sys.argv[1]
    write_wav(os.path.join(folder, "burst.wav"), [burst(440, 1.0), burst(220, 0.5)])
    write_wav(os.path.join(folder, "ramp_shaper.wav"), [ramp(-7.0, 1.0, 0.5)])
    write_wav(os.path.join(folder, "ramp_db.wav"), [ramp(-6.0, 1.0, 0.5)])


if __name__ == "__main__":
    main()

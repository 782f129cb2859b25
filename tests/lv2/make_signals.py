#!/usr/bin/env python3
"""Writes the test signals of the LV2 checks, 32-bit float WAV at 44100 Hz:

    make_signals.py DIR

DIR/stereo.wav: channel 1 a 440 Hz sine whose level rises from 0 to 1.5 and
falls back, so a limiter limits and a follower rises and decays; channel 2
white noise in [-7, 1], which reaches every segment of the shaper's curve.
DIR/mono.wav: channel 2 of stereo.wav alone. DIR/levels.wav: settings in
volts that change over time: channel 1 a peak between 0.3 and 0.7, channel
2 a time of 0.1, channel 3 a time of 5. DIR/silence.wav: two channels of
zeros. All one second long, the same on every machine (a fixed linear
congruential generator).
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import wav_file  # noqa: E402

RATE = 44100
FRAMES = RATE


def write(path, channels):
    wav_file.write(path, channels, RATE)


def main():
    sine, noise = [], []
    state = 12345
    for i in range(FRAMES):
        level = 1.5 * math.sin(math.pi * i / FRAMES)
        sine.append(level * math.sin(2 * math.pi * 440 * i / RATE))
        state = (state * 1103515245 + 12345) % 2**31
        noise.append(-7.0 + 8.0 * state / 2**31)
    write(sys.argv[1] + "/stereo.wav", [sine, noise])
    write(sys.argv[1] + "/mono.wav", [noise])
    peak = [0.5 + 0.2 * math.sin(2 * math.pi * 3 * i / RATE) for i in range(FRAMES)]
    write(sys.argv[1] + "/levels.wav", [peak, [0.1] * FRAMES, [5.0] * FRAMES])
    write(sys.argv[1] + "/silence.wav", [[0.0] * FRAMES, [0.0] * FRAMES])


main()

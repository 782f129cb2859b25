#!/usr/bin/env python3
"""Writes the test signals of the manual's pictures as 32-bit float WAV files
at 44100 Hz into FOLDER, the same bits on every run:

- music.wav: two channels, 3 s of a synthesised band at 120 bpm in A minor:
  a kick on every beat (beat 5 accented) and a snare on beats 2, 4 and 6,
  whose peaks, from -1.7 to -0.5 dBFS, are what a limiter has to catch;
  closed hi-hats on the eighths, a bass line and a sustained A minor chord,
  panned apart.
- ramp_shaper.wav: one channel rising in a straight line from -7 to +1 over 0.5 s.
- ramp_db.wav: one channel rising from -6 to +1 over 0.5 s.

  manual_signals.py FOLDER
"""
import math
import os
import sys

import wav_file

RATE = 44100
BEAT = 0.5  # seconds: 120 bpm
LENGTH = 3.0


def write_wav(path, channels):
    wav_file.write(path, channels, RATE, fact=False)


class Noise:
    """White noise from a 32-bit linear congruential generator: the same on every run."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state / 2147483648.0 - 1.0


def note(midi):
    return 440.0 * 2.0 ** ((midi - 69) / 12.0)


def add(track, start, samples):
    first = int(round(start * RATE))
    for k, x in enumerate(samples):
        if first + k < len(track):
            track[first + k] += x


def kick(level):
    out, phase = [], 0.0
    for k in range(int(0.35 * RATE)):
        t = k / RATE
        phase += 2 * math.pi * (45.0 + 110.0 * math.exp(-t / 0.03)) / RATE
        out.append(level * math.sin(phase) * math.exp(-t / 0.12))
    return out


def snare(level, noise):
    out = []
    for k in range(int(0.25 * RATE)):
        t = k / RATE
        body = 0.5 * math.sin(2 * math.pi * 185.0 * t) * math.exp(-t / 0.04)
        out.append(level * (body + noise.next() * math.exp(-t / 0.06)))
    return out


def hihat(level, noise):
    out, last = [], 0.0
    for k in range(int(0.06 * RATE)):
        x = noise.next()
        out.append(level * (x - last) * 0.5 * math.exp(-k / RATE / 0.015))  # a crude high-pass
        last = x
    return out


def bass(midi, seconds, level):
    out, smooth = [], 0.0
    f = note(midi)
    for k in range(int(seconds * RATE)):
        t = k / RATE
        saw = 2.0 * ((f * t) % 1.0) - 1.0
        smooth += (saw - smooth) * 0.08  # a gentle low-pass
        envelope = min(1.0, t / 0.005) * math.exp(-t / 0.4) * min(1.0, (seconds - t) / 0.01)
        out.append(level * smooth * envelope)
    return out


def chord(midis, seconds, level):
    out = []
    for k in range(int(seconds * RATE)):
        t = k / RATE
        envelope = min(1.0, t / 0.3) * min(1.0, (seconds - t) / 0.2)
        tone = sum(math.sin(2 * math.pi * note(m) * t) + 0.3 * math.sin(4 * math.pi * note(m) * t)
                   for m in midis)
        out.append(level * envelope * tone)
    return out


def music():
    n = int(LENGTH * RATE)
    centre, left, right = [0.0] * n, [0.0] * n, [0.0] * n
    noise = Noise(12345)
    beats = int(LENGTH / BEAT)
    for b in range(beats):
        add(centre, b * BEAT, kick(1.0 if b == 4 else 0.8))
        if b % 2 == 1:
            add(right, b * BEAT, snare(0.3, noise))
            add(left, b * BEAT, snare(0.2, noise))
    for e in range(2 * beats):
        add(left, e * BEAT / 2 + 0.01, hihat(0.5 if e % 2 else 0.3, noise))
    line = [45, 45, 48, 45, 52, 50, 48, 43, 45, 45, 48, 52]  # A1 ... in eighths
    for e, midi in enumerate(line):
        add(centre, e * BEAT / 2, bass(midi, BEAT / 2, 0.25))
    pad = chord([57, 60, 64], LENGTH, 0.035)  # A3 C4 E4
    add(left, 0.0, pad)
    add(right, 0.0, [0.8 * x for x in pad])
    mix = ([c + x for c, x in zip(centre, left)], [c + x for c, x in zip(centre, right)])
    # The loudest sample at -0.5 dBFS.
    gain = 10 ** (-0.5 / 20) / max(abs(x) for channel in mix for x in channel)
    return tuple([gain * x for x in channel] for channel in mix)


def ramp(start, end, seconds):
    n = int(seconds * RATE)
    return [start + (end - start) * i / (n - 1) for i in range(n)]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    write_wav(os.path.join(folder, "music.wav"), list(music()))
    write_wav(os.path.join(folder, "ramp_shaper.wav"), [ramp(-7.0, 1.0, 0.5)])
    write_wav(os.path.join(folder, "ramp_db.wav"), [ramp(-6.0, 1.0, 0.5)])


if __name__ == "__main__":
    main()

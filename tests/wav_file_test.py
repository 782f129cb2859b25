#!/usr/bin/env python3
"""tools/wav_file.py: what it writes is what hosts read, and it reads back
what it and other writers wrote."""
import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import wav_file  # noqa: E402


def chunk(tag, body):
    return tag + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


class WriteAndRead(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_every_format_reads_back(self):
        # Values every format holds exactly, at the ends of its range too.
        left = [0.0, 0.5, -0.5, -1.0, 0.25, -0.125, 0.75]
        right = [-0.75, 0.125, 0.0, 0.5, -1.0, 0.375, -0.25]
        for fmt, size in ((wav_file.FLOAT32, 4), (wav_file.INT16, 2), (wav_file.INT24, 3)):
            for channels in ([left], [left, right]):
                with self.subTest(fmt=fmt, channels=len(channels)):
                    path = self.path(f"{fmt}_{len(channels)}.wav")
                    wav_file.write(path, channels, 48000, fmt)
                    wave = wav_file.read(path)
                    self.assertEqual((wave.channels, wave.rate, wave.sample_format, wave.frames),
                                     (len(channels), 48000, fmt, len(left)))
                    self.assertEqual(wave.samples(), channels)
                    self.assertEqual(len(wave.data), len(left) * len(channels) * size)

    def test_float_header_as_hosts_read_it(self):
        data = struct.pack("<4f", 0.5, -0.5, 1.0, -1.0)
        want = riff(chunk(b"fmt ", struct.pack("<HHIIHH", 3, 2, 44100, 44100 * 8, 8, 32)),
                    chunk(b"fact", struct.pack("<I", 2)), chunk(b"data", data))
        self.assertEqual(wav_file.file_bytes(data, 2, 44100), want)
        plain = riff(chunk(b"fmt ", struct.pack("<HHIIHH", 3, 2, 44100, 44100 * 8, 8, 32)),
                     chunk(b"data", data))
        self.assertEqual(wav_file.file_bytes(data, 2, 44100, fact=False), plain)

    def test_pcm_header_has_no_fact_and_pads_an_odd_data_chunk(self):
        data = (1).to_bytes(3, "little", signed=True)  # one 24-bit mono frame: 3 bytes
        want = riff(chunk(b"fmt ", struct.pack("<HHIIHH", 1, 1, 8000, 8000 * 3, 3, 24)),
                    chunk(b"data", data))
        got = wav_file.file_bytes(data, 1, 8000, wav_file.INT24)
        self.assertEqual(got, want)
        self.assertEqual(len(got) % 2, 0)
        self.assertEqual(wav_file.parse(got).data, data)

    def test_pcm_rounds_to_nearest_and_clips(self):
        step = 1.0 / 32768
        cases = [  # sample, its 16-bit value
            (1.0, 32767), (-1.0, -32768), (2.5, 32767), (-7.0, -32768),
            (0.4 * step, 0), (0.6 * step, 1), (-0.6 * step, -1), (float("nan"), 0),
        ]
        data = wav_file.encode([[c[0] for c in cases]], wav_file.INT16)
        self.assertEqual(list(struct.unpack(f"<{len(cases)}h", data)), [c[1] for c in cases])
        top = wav_file.encode([[1.0, -1.0]], wav_file.INT24)
        self.assertEqual(top, (2**23 - 1).to_bytes(3, "little", signed=True)
                         + (-2**23).to_bytes(3, "little", signed=True))


class ReadOthers(unittest.TestCase):
    def test_extensible_format_odd_chunks_and_the_last_data_chunk(self):
        # An extensible fmt chunk whose sub-format is float, an odd-sized chunk
        # (padded) before the data, and two data chunks: the last counts.
        fmt = struct.pack("<HHIIHHHHIH14x", 0xFFFE, 1, 96000, 96000 * 4, 4, 32, 22, 32, 4, 3)
        samples = struct.pack("<2f", 0.25, -2.0)
        raw = riff(chunk(b"fmt ", fmt), chunk(b"LIST", b"abc"), chunk(b"data", b"\0" * 4),
                   chunk(b"data", samples))
        wave = wav_file.parse(raw)
        self.assertEqual((wave.channels, wave.rate, wave.sample_format), (1, 96000, "float32"))
        self.assertEqual(wave.data, samples)
        self.assertEqual(raw[wave.offset:wave.offset + 8], samples)
        self.assertEqual(wave.samples(), [[0.25, -2.0]])
        self.assertEqual(wave.words(), struct.unpack("<2I", samples))

    def test_what_is_missing_or_not_a_wav_file(self):
        for raw in (b"", b"RIFF\0\0\0\0AVI ", b"RIFX" + b"\0" * 4 + b"WAVE"):
            with self.subTest(raw=raw):
                with self.assertRaisesRegex(wav_file.WavError, "not a WAV file"):
                    wav_file.parse(raw)
        fmt = chunk(b"fmt ", struct.pack("<HHIIHH", 1, 2, 44100, 44100 * 4, 4, 16))
        self.assertIsNone(wav_file.parse(riff(fmt)).data)
        self.assertIsNone(wav_file.parse(riff(chunk(b"data", b"\0" * 4))).channels)
        odd = wav_file.parse(riff(chunk(b"fmt ", struct.pack("<HHIIHH", 6, 1, 8000, 8000, 1, 8)),
                                  chunk(b"data", b"\0")))
        self.assertIsNone(odd.sample_format)
        with self.assertRaises(wav_file.WavError):
            odd.samples()


if __name__ == "__main__":
    unittest.main()

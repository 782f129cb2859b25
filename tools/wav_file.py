"""WAV files as the project's scripts write and read them.

Samples are 32-bit float (the default), 16-bit or 24-bit PCM, any number of
channels, interleaved. A file is written as the little-endian RIFF form
every host reads: the fmt chunk, for float samples a fact chunk (the frame
count) unless fact=False, then the data chunk.

    import wav_file
    wav_file.write("stereo.wav", [left, right], 44100)
    wave = wav_file.read("stereo.wav")
    wave.channels, wave.rate, wave.frames, wave.samples(), wave.words()

A script elsewhere in the checkout finds this file by its own location:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
"""
import math
import struct

FLOAT32 = "float32"
INT16 = "int16"
INT24 = "int24"

# format code, bits per sample
_FORMATS = {FLOAT32: (3, 32), INT16: (1, 16), INT24: (1, 24)}
_EXTENSIBLE = 0xFFFE


class WavError(Exception):
    """A file that is not a WAV file at all."""


def _pcm(value, bits):
    """A sample in [-1, 1] as a signed integer of `bits`, rounded, clipped."""
    top = 2 ** (bits - 1)
    if math.isnan(value):
        return 0
    return max(-top, min(top - 1, int(math.floor(value * top + 0.5))))


def encode(channels, sample_format=FLOAT32):
    """The interleaved sample bytes of per-channel lists of equal length."""
    count = len(channels)
    frames = len(channels[0]) if channels else 0
    if sample_format == FLOAT32:
        return b"".join(struct.pack(f"<{count}f", *(c[i] for c in channels))
                        for i in range(frames))
    if sample_format == INT16:
        return b"".join(struct.pack(f"<{count}h", *(_pcm(c[i], 16) for c in channels))
                        for i in range(frames))
    if sample_format == INT24:
        return b"".join(_pcm(c[i], 24).to_bytes(3, "little", signed=True)
                        for i in range(frames) for c in channels)
    raise ValueError(f"no sample format {sample_format!r}")


def file_bytes(data, channel_count, rate, sample_format=FLOAT32, fact=None):
    """A whole WAV file around interleaved sample bytes `data`.

    fact: whether a fact chunk (the frame count) goes before the data; by
    default there is one for float samples and none for PCM.
    """
    code, bits = _FORMATS[sample_format]
    size = bits // 8
    if fact is None:
        fact = code != 1
    fmt = struct.pack("<HHIIHH", code, channel_count, rate, rate * size * channel_count,
                      size * channel_count, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    if fact:
        body += b"fact" + struct.pack("<II", 4, len(data) // (size * channel_count))
    body += b"data" + struct.pack("<I", len(data)) + data
    if len(data) & 1:
        body += b"\0"
    return b"RIFF" + struct.pack("<I", len(body)) + body


def write(path, channels, rate, sample_format=FLOAT32, fact=None):
    """Writes per-channel lists of samples as a WAV file."""
    write_data(path, encode(channels, sample_format), len(channels), rate, sample_format, fact)


def write_data(path, data, channel_count, rate, sample_format=FLOAT32, fact=None):
    """Writes interleaved sample bytes as they are, as a WAV file."""
    with open(path, "wb") as f:
        f.write(file_bytes(data, channel_count, rate, sample_format, fact))


class Wave:
    """What a WAV file holds: channels, rate and format from its fmt chunk
    (None without one), its data chunk's bytes and where they start in the
    file (data None without one). Where a file has two such chunks, the
    last counts."""

    def __init__(self):
        self.channels = None
        self.rate = None
        self.code = None  # the format code; an extensible file's sub-format's
        self.bits = None
        self.data = None
        self.offset = None

    @property
    def sample_format(self):
        """FLOAT32, INT16, INT24, or None for any other kind of sample."""
        for name, (code, bits) in _FORMATS.items():
            if (self.code, self.bits) == (code, bits):
                return name
        return None

    @property
    def frames(self):
        return len(self.data) // (self.bits // 8 * self.channels)

    def words(self):
        """The data as 32-bit words (the bits of float samples), interleaved."""
        return struct.unpack(f"<{len(self.data) // 4}I", self.data[: len(self.data) // 4 * 4])

    def samples(self):
        """Per channel, the samples as numbers; PCM scaled to [-1, 1)."""
        fmt = self.sample_format
        if fmt is None:
            raise WavError(f"samples of format {self.code}, {self.bits} bits")
        size = self.bits // 8
        n = self.frames * self.channels
        if fmt == FLOAT32:
            values = struct.unpack_from(f"<{n}f", self.data)
        elif fmt == INT16:
            values = [v / 32768.0 for v in struct.unpack_from(f"<{n}h", self.data)]
        else:
            values = [int.from_bytes(self.data[i:i + 3], "little", signed=True) / 8388608.0
                      for i in range(0, n * size, size)]
        return [list(values[c::self.channels]) for c in range(self.channels)]


def parse(raw):
    """The Wave of a file's bytes; WavError when they are no RIFF WAVE file."""
    if raw[:4] != b"RIFF" or raw[8:12] != b"WAVE":
        raise WavError("not a WAV file")
    wave = Wave()
    pos = 12
    while pos + 8 <= len(raw):
        tag, size = raw[pos:pos + 4], struct.unpack_from("<I", raw, pos + 4)[0]
        body = raw[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            wave.code, wave.channels, wave.rate = struct.unpack_from("<HHI", body)
            wave.bits = struct.unpack_from("<H", body, 14)[0]
            if wave.code == _EXTENSIBLE:  # the sub-format's first two bytes
                wave.code = struct.unpack_from("<H", body, 24)[0]
        elif tag == b"data":
            wave.data, wave.offset = bytes(body), pos + 8
        pos += 8 + size + (size & 1)
    return wave


def read(path):
    with open(path, "rb") as f:
        return parse(f.read())

#!/usr/bin/env python3
"""Writes bitexact_tables.inc: random input signals for the rectifier, the
dB-to-volts converter and the four-segment shaper, with the outputs their
rules give, as 32-bit float bit patterns.

The expected outputs are worked out here from the rules themselves, not
from the modules' code:
  - rectifier: |x|, that is the input with its sign bit cleared;
  - converter: 10^(x / 2) evaluated in decimal arithmetic with 60 digits,
    rounded to the nearest double and then to the nearest float;
  - shaper: the segment tests and the formula run one by one in Python's
    double arithmetic (r = 10 v, last matching segment wins, t / 10 - v),
    rounded to float at the end.
Process calls treat subnormal numbers as zero (flush-to-zero and
denormals-are-zero): a subnormal input counts as a zero of its sign, and a
result below the normal float range becomes a zero of its sign. The
arithmetic models below do the same (see daz and ftz).

Run it again only to change the cases: python3 tests/make_bitexact_tables.py
"""
import decimal
import math
import os
import random
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tools'))
# x rounded to the nearest float (ties to even), past the range to inf.
from manifest import f32  # noqa: E402

N = 515  # samples per case: odd, several passes of every vector width

rng = random.Random(20240611)


FLT_ROUNDS_TO_INF = 2.0**128 - 2.0**103  # halfway between the largest float and 2^128
FLT_MIN = 2.0**-126


def daz(x):
    """A subnormal float input counts as a zero of its sign."""
    return math.copysign(0.0, x) if x != 0 and abs(x) < FLT_MIN else x


def ftz(x):
    """A float result below the normal range becomes a zero of its sign."""
    x = f32(x)
    return math.copysign(0.0, x) if x != 0 and abs(x) < FLT_MIN else x


def bits(x):
    return struct.unpack('<I', struct.pack('<f', f32(x)))[0]


def from_bits(b):
    return struct.unpack('<f', struct.pack('<I', b))[0]


def neighbours(x, spread):
    """The floats around x (itself rounded to float), spread steps each way."""
    b = bits(f32(x))
    out = []
    for k in range(-spread, spread + 1):
        nb = b + k if f32(x) >= 0 else b - k
        if 0 <= nb < 0x7F800000 or 0x80000000 <= nb < 0xFF800000:
            out.append(from_bits(nb))
    return out


def random_float_bits():
    """Any float: every exponent, both signs, zeros, denormals, infinities
    and quiet NaNs with payloads."""
    kind = rng.random()
    sign = rng.getrandbits(1) << 31
    if kind < 0.05:
        return sign | 0x7FC00000 | rng.getrandbits(22)
    if kind < 0.08:
        return sign | 0x7F800000
    if kind < 0.11:
        return sign
    if kind < 0.16:
        return sign | rng.getrandbits(23)
    return sign | (rng.randrange(1, 255) << 23) | rng.getrandbits(23)


# ---- rectifier -------------------------------------------------------------

def rectifier_case():
    ins = []
    for _ in range(N):
        if rng.random() < 0.5:
            ins.append(random_float_bits())
        else:
            ins.append(bits(f32(rng.uniform(-4.0, 4.0))))
    return ins, [b & 0x7FFFFFFF for b in ins]


# ---- converter -------------------------------------------------------------

decimal.getcontext().prec = 60


def level(x):
    x = daz(x)
    if math.isnan(x):
        return math.nan
    if x > 80:  # 10^40 and more: past the float range
        return math.inf
    if x < -100:  # 10^-50 and less: below half the smallest float
        return 0.0
    half = decimal.Decimal(x) / 2
    exact = decimal.Decimal(10) ** half
    if exact >= decimal.Decimal(FLT_ROUNDS_TO_INF):
        return math.inf
    return ftz(float(exact))


def converter_case():
    xs = [0.0, -0.0, -2.0, 2.0, 1.0, -1.0, -0.6, 77.06, 77.07, 78.0, 1e30, -1e30,
          -89.0, -90.0, -91.0, -92.0, math.inf, -math.inf, math.nan]
    while len(xs) < N:
        r = rng.random()
        if r < 0.7:
            xs.append(rng.uniform(-8.0, 8.0))
        elif r < 0.95:
            xs.append(rng.uniform(-95.0, 80.0))
        else:
            xs.append(rng.uniform(-1e-6, 1e-6))
    xs = [f32(x) for x in xs]
    rng.shuffle(xs)
    return [bits(x) for x in xs], [bits(level(x)) for x in xs]


# ---- shaper ----------------------------------------------------------------

def div(a, b):
    if b != 0 or math.isnan(b):
        return a / b
    if math.isnan(a) or a == 0:
        return math.nan
    return math.copysign(math.inf, a) * math.copysign(1.0, b)


def shaped(v, X, Y):
    v = daz(v)
    dX = [f32(X[k + 1] - X[k]) for k in range(4)]
    dY = [f32(Y[k + 1] - Y[k]) for k in range(4)]
    r = 10.0 * v
    t = r
    if X[0] <= r < X[1]:
        t = div(r - X[0], dX[0]) * dY[0] + Y[0]
    if X[1] <= r < X[2]:
        t = div(r - X[1], dX[1]) * dY[1] + Y[1]
    if X[2] <= r < X[3]:
        t = div(r - X[2], dX[2]) * dY[2] + Y[2]
    # A last segment of no width is never matched, as the others of no
    # width never are (its formula would give 0 / 0 on its one point).
    if X[3] <= r <= X[4] and ftz(dX[3]) != 0:
        t = div(r - X[3], dX[3]) * dY[3] + Y[3]
    return ftz(t / 10.0 - v)


def random_breakpoint(lo, hi):
    return f32(rng.uniform(lo, hi))


def shaper_inputs(X):
    finite = [x for x in X if math.isfinite(x)]
    lo = min(finite) / 10 if finite else -10
    hi = max(finite) / 10 if finite else 10
    margin = (hi - lo) * 0.2 + 0.1
    vs = []
    for x in finite:  # every breakpoint's edge, from both sides
        vs += neighbours(x / 10, 2)
    vs += [0.0, -0.0, math.inf, -math.inf, math.nan, 1e-40, -1e-40]
    while len(vs) < N:
        vs.append(rng.uniform(lo - margin, hi + margin))
    vs = [f32(v) for v in vs[:N]]
    rng.shuffle(vs)
    return vs


def shaper_cases():
    cases = [
        ('defaults', [-60, -45, -30, -15, 0], [-60, -45, -30, -15, 0]),
        ('bent', [-60, -45, -30, -15, 0], [-60, -45, -30, -22.5, -15]),
        ('crossed', [-40, 0, -20, 10, 20], [0, 40, 100, 200, 0]),
        ('tenths', [-6.1, -3.3, -0.7, -0.1, 0.9], [-50, 3.3, -1, 7.7, -0.3]),
        ('x4 equals x5', [-60, -45, -30, -7.3, -7.3], [-60, -10, -30, 5, 9]),
        ('nan and inf', [-math.inf, -20, math.nan, -5, 10], [-60, -45, -30, -22.5, -15]),
    ]
    xs = sorted(random_breakpoint(-70, 30) for _ in range(5))
    cases.append(('random ascending', xs, [random_breakpoint(-70, 30) for _ in range(5)]))
    cases.append(('random order', [random_breakpoint(-70, 30) for _ in range(5)],
                  [random_breakpoint(-70, 30) for _ in range(5)]))
    out = []
    for name, X, Y in cases:
        X = [f32(x) for x in X]
        Y = [f32(y) for y in Y]
        vs = shaper_inputs(X)
        out.append((name, [bits(b) for b in X + Y], [bits(v) for v in vs],
                    [bits(shaped(v, X, Y)) for v in vs]))
    return out


# ---- output ----------------------------------------------------------------

def words(values):
    lines = []
    for i in range(0, len(values), 8):
        lines.append('    ' + ', '.join('0x%08X' % v for v in values[i:i + 8]) + ',')
    return '\n'.join(lines)


def main():
    r_in1, r_out1 = rectifier_case()
    r_in2, r_out2 = rectifier_case()
    c_in, c_out = converter_case()
    shapers = shaper_cases()
    text = ['// Generated by tests/make_bitexact_tables.py (see there how); do not edit.',
            '// clang-format off',
            'constexpr int kBitexactSamples = %d;' % N, '']
    for name, values in [('kRectifierIn1', r_in1), ('kRectifierOut1', r_out1),
                         ('kRectifierIn2', r_in2), ('kRectifierOut2', r_out2),
                         ('kConverterIn', c_in), ('kConverterOut', c_out)]:
        text += ['constexpr uint32_t %s[] = {' % name, words(values), '};', '']
    text += ['struct ShaperTable {', '    const char* name;', '    uint32_t breakpoints[10];',
             '    uint32_t in[%d];' % N, '    uint32_t out[%d];' % N, '};', '',
             'constexpr ShaperTable kShaperTables[] = {']
    for name, bp, vs, outs in shapers:
        text += ['{"%s",' % name, '{' + ', '.join('0x%08X' % b for b in bp) + '},',
                 '{', words(vs), '},', '{', words(outs), '}},']
    text += ['};', '// clang-format on', '']
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'bitexact_tables.inc')
    with open(path, 'w') as f:
        f.write('\n'.join(text))


if __name__ == '__main__':
    main()

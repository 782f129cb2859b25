#!/usr/bin/env python3
"""Writes constants.inc: the transcendental constants of the pack's own math,
each as the pair of doubles hi + lo nearest to its exact value (hi the
nearest double, lo the nearest double to the rest), worked out with mpmath
at 80 decimal digits.

Run it again only to add a constant: python3 tools/make_constants.py
"""
import os
import sys

import mpmath

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from manifest import write_if_changed  # noqa: E402

mpmath.mp.dps = 80


def pair(v):
    hi = float(v)
    lo = float(v - mpmath.mpf(hi))
    return hi, lo


def wide(name, v, comment):
    hi, lo = pair(v)
    return f"// {comment}\nconstexpr Wide {name} = {{{hi.hex()}, {lo.hex()}}};\n"


def main():
    out = [
        "// Written by make_constants.py: do not edit.\n",
        wide("kLog2OfE", 1 / mpmath.log(2), "log2(e)"),
        wide("kLn2", mpmath.log(2), "ln(2)"),
        wide("kHalfLog2Of10", mpmath.log(10, 2) / 2, "log2(10) / 2"),
        wide("kTwentiethLog2Of10", mpmath.log(10, 2) / 20, "log2(10) / 20"),
        wide("kTwentyLog10Of2", 20 / mpmath.log(10, 2), "20 log10(2) = 20 / log2(10)"),
        wide("kFiveMinusLog2Of440", 5 - mpmath.log(440, 2), "5 - log2(440)"),
        "\n// 1 / k! for k = 0 ... 13, the Taylor coefficients of the exponential.\n",
        "constexpr Wide kInverseFactorial[] = {\n",
    ]
    for k in range(14):
        hi, lo = pair(1 / mpmath.factorial(k))
        out.append(f"    {{{hi.hex()}, {lo.hex()}}},\n")
    out.append("};\n\n// 2^(j / 128) for j = 0 ... 127.\nconstexpr Wide kExp2Steps[] = {\n")
    for j in range(128):
        hi, lo = pair(mpmath.power(2, mpmath.mpf(j) / 128))
        out.append(f"    {{{hi.hex()}, {lo.hex()}}},\n")
    out.append("};\n\n// ln(2)^k / k! for k = 1 ... 5: 2^r - 1 for |r| <= 1/256, in double.\n")
    out.append("constexpr double kExp2Poly[] = {\n")
    for k in range(1, 6):
        out.append(f"    {float(mpmath.log(2) ** k / mpmath.factorial(k)).hex()},\n")
    out.append("};\n\n// 1 / (2k + 1) for k = 1 ... 11: ln(m) = 2 atanh(s), in double.\n")
    out.append("constexpr double kAtanhPoly[] = {\n")
    for k in range(1, 12):
        out.append(f"    {float(mpmath.mpf(1) / (2 * k + 1)).hex()},\n")
    out.append("};\n")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pack", "math",
                        "constants.inc")
    write_if_changed(path, "".join(out))


if __name__ == "__main__":
    main()

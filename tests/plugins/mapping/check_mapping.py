#!/usr/bin/env python3
"""The plugins' mapping of host values to pin values, written in C++ for the
plugins (plugins/mapping.h) and in Python for the tools and tests
(tools/manifest.py), held against itself: one table of host values goes to
both, and every value a parameter takes and every pin value must come back
with the same bits.

    check_mapping.py MANIFEST SLUG TABLE_PROGRAM

TABLE_PROGRAM is the plugin's mapping_table (mapping_table.cpp). Each input
parameter in turn gets every host value of the table below, the others their
defaults: the edges of a switch and a choice (0.5, the float below it, the
halves), signed zeros, the range's limits and the floats just outside them,
the largest floats, infinities and not-a-number.
"""
import math
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools"))
import plugin_facts  # noqa: E402
from manifest import f32, kind, limits, pin_value, settings_with_defaults  # noqa: E402

FLOAT_MAX = struct.unpack("<f", struct.pack("<I", 0x7F7FFFFF))[0]
SMALLEST = struct.unpack("<f", struct.pack("<I", 0x00000001))[0]


def bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def next_float(x, up):
    """The float next to x (a float) towards +inf (up) or -inf."""
    b = bits(x)
    if x == 0:
        return SMALLEST if up else -SMALLEST
    b += 1 if (x > 0) == up else -1
    return struct.unpack("<f", struct.pack("<I", b))[0]


def host_values(p):
    lo, hi = (f32(x) for x in limits(p))
    below_half = next_float(0.5, False)
    values = [0.0, -0.0, 0.4999, below_half, 0.5, next_float(0.5, True), 1.0, -1.0, -0.5,
              -0.4999, 1.5, 2.5, 1.4999, 100.0, -100.0, FLOAT_MAX, -FLOAT_MAX, SMALLEST,
              math.inf, -math.inf, math.nan, lo, hi, next_float(lo, False), next_float(lo, True),
              next_float(hi, False), next_float(hi, True), f32(float(p["default"]))]
    if kind(p) == "choice":
        values += [k + d for k in range(len(p["choices"])) for d in (below_half, 0.5)]
    return [f32(v) for v in values]


def python_answer(plugin, symbol, value):
    values = settings_with_defaults(plugin, {symbol: value})
    pins = [pin_value(p, values) for p in plugin["parameters"]
            if "output" not in p and "pin" in p]
    inputs = [values[p["symbol"]] for p in plugin["parameters"] if "output" not in p]
    return [bits(f32(float(v))) for v in inputs + pins]


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    manifest, slug, program = sys.argv[1:]
    plugin = plugin_facts.plugin_by_slug(plugin_facts.load(manifest), slug)
    cases = [(i, p["symbol"], v) for i, p in enumerate(plugin["parameters"])
             if "output" not in p for v in host_values(p)]
    run = subprocess.run([program], input="".join(f"{i} {bits(v):08x}\n" for i, _, v in cases),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0 or run.stderr:
        sys.exit(f"{program} (exit {run.returncode}): {run.stderr}")
    lines = run.stdout.splitlines()
    if len(lines) != len(cases):
        sys.exit(f"{program} answered {len(lines)} cases of {len(cases)}")
    names = [p["symbol"] for p in plugin["parameters"] if "output" not in p] + \
        [f"pin \"{p['pin']}\"" for p in plugin["parameters"] if "output" not in p and "pin" in p]
    problems = []
    for (_, symbol, value), line in zip(cases, lines):
        plugin_side = [int(word, 16) for word in line.split()]
        python_side = python_answer(plugin, symbol, value)
        for name, c, py in zip(names, plugin_side, python_side):
            if c != py:
                problems.append(f"{symbol} = {value!r} (bits {bits(value):08x}): {name} is "
                                f"{c:08x} in the plugin, {py:08x} in tools/manifest.py")
        if len(plugin_side) != len(python_side):
            problems.append(f"{symbol} = {value!r}: {len(plugin_side)} values from the plugin, "
                            f"{len(python_side)} from tools/manifest.py")
    print(f"{slug}: {len(cases)} host values on {len(names)} parameters and pins")
    if problems:
        sys.exit("the plugin's mapping and tools/manifest.py differ:\n  " + "\n  ".join(problems))


if __name__ == "__main__":
    main()

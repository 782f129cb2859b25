#!/usr/bin/env python3
"""Helpers of clap_render.sh, which knows the plugins by their manifest symbols.

    clap_check.py names MANIFEST SLUG SYMBOL=VALUE...
        prints NAME=VALUE for each setting: the CLAP parameter's name
        (`bypass` is DPF's own Bypass parameter) and the value a CLAP host
        sends, which for a control on a logarithmic taper is its position
        (0 to 1; a value outside the range, a position outside it)
    clap_check.py clamp MANIFEST SLUG SYMBOL=VALUE...
        prints SYMBOL=VALUE with each value clamped to the parameter's range
    clap_check.py inputs MANIFEST SLUG
        prints how many input channels the plugin has
    clap_check.py foreign-states MANIFEST SLUG FOLDER
        prints the states in FOLDER (SLUG.state, saved by each plugin) that
        are not SLUG's: those that set a parameter SLUG does not have (a
        state that sets the bypass alone is any plugin's)
    clap_check.py change BASE.wav CHANGED.wav FRAME [AFTER.wav]
        CHANGED.wav is BASE.wav up to FRAME and differs at FRAME, where a
        parameter changed; from FRAME on it is AFTER.wav, when given (what
        the plugin outputs with the new value throughout, for a module that
        keeps no state)
    clap_check.py same A.wav B.wav
        the two files hold the same samples, bit for bit
    clap_check.py silent OUT.wav
        every sample of the file is zero
    clap_check.py meter MANIFEST SLUG LOG REF.wav NAME=CHANNEL...
        the host's LOG reports each output parameter NAME ("param NAME = V")
        as the last sample of REF.wav's channel CHANNEL (from 1), within the
        parameter's range: a meter that shows the module's signal at the end
        of the last call
"""
import math
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools"))
import wav_file  # noqa: E402
from manifest import limits  # noqa: E402


def plugins_of(manifest_path):
    """The manifest's plugin rows, in their listed order (tools/plugin_facts.py)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(manifest_path)), "..",
                                    "tools"))
    import plugin_facts  # noqa: E402

    return plugin_facts.plugins(plugin_facts.load(manifest_path))


def plugin_of(manifest, slug):
    return next(p for p in plugins_of(manifest) if p["slug"] == slug)


def split_setting(text):
    symbol, sep, value = text.partition("=")
    if not sep:
        sys.exit(f"not SYMBOL=VALUE: {text}")
    return symbol, value


def parameter(plugin, symbol):
    for p in plugin["parameters"]:
        if p["symbol"] == symbol:
            return p
    if symbol == "bypass":
        return {"symbol": "bypass", "name": "Bypass", "type": "toggle"}
    sys.exit(f"{plugin['slug']} has no parameter {symbol}")


def plugin_facts_module():
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                    "tools"))
    import plugin_facts  # noqa: E402

    return plugin_facts


def host_value(p, value):
    """The value a CLAP host sends for plain value `value` of parameter p:
    the plain value, or on a logarithmic taper its position, worked out as
    plugins/value_text.cpp does (ToNormalized)."""
    offset = plugin_facts_module().taper_of(p) if "min" in p else 0
    plain = float(value)
    if not offset:
        return value
    low, high = float(p["min"]), float(p["max"])
    if plain < low:
        return repr((plain - low) / (high - low))
    if plain > high:
        return repr(1 + (plain - high) / (high - low))
    return repr(math.log1p((plain - low) / offset) / math.log1p((high - low) / offset))


def read_words(path):
    """(channels, samples as 32-bit words) of a 32-bit float WAV file."""
    try:
        wave = wav_file.read(path)
    except wav_file.WavError as e:
        sys.exit(f"{path}: {e}")
    if wave.channels is None or wave.data is None:
        sys.exit(f"{path}: no fmt or data chunk")
    return wave.channels, wave.words()


def first_difference(a, b, channels, start=0):
    """The first frame from `start` on at which a and b differ, or None."""
    for i in range(start * channels, min(len(a), len(b))):
        if a[i] != b[i]:
            return i // channels
    return None


def change(base_path, changed_path, frame, after_path=None):
    channels, base = read_words(base_path)
    changed_channels, changed = read_words(changed_path)
    if changed_channels != channels or len(changed) != len(base):
        sys.exit("the two renders differ in shape")
    if frame * channels >= len(base):
        sys.exit(f"frame {frame} is past the end")
    early = first_difference(base, changed, channels)
    if early is not None and early < frame:
        sys.exit(f"the output changed at frame {early}, before the change at frame {frame}")
    if early != frame:
        sys.exit(f"the output at frame {frame}, where the change is, is still the old one "
                 f"(it first differs at frame {early})")
    if after_path is not None:
        after_channels, after = read_words(after_path)
        if after_channels != channels or len(after) < len(changed):
            sys.exit(f"{after_path} has another shape")
        late = first_difference(changed, after, channels, frame)
        if late is not None:
            sys.exit(f"from frame {frame} on the output should be the new value's; "
                     f"it is not at frame {late}")
    print(f"the change lands at frame {frame}")


def silent(path):
    channels, words = read_words(path)
    loud = next((i for i, w in enumerate(words) if w & 0x7FFFFFFF), None)
    if loud is not None:
        sys.exit(f"{path}: frame {loud // channels} of channel {loud % channels + 1} is not "
                 "silent")
    print(f"{path}: {channels} channels x {len(words) // max(channels, 1)} frames, all zero")


def meter(manifest, slug, log_path, reference, items):
    plugin = plugin_of(manifest, slug)
    with open(log_path, encoding="utf-8", errors="replace") as f:
        shown = {}
        for line in f.read().replace("\r\n", "\n").splitlines():
            if line.startswith("param ") and " = " in line:
                name, _, value = line[len("param "):].rpartition(" = ")
                shown[name] = float(value)
    channels, words = read_words(reference)
    for item in items:
        name, _, channel = item.rpartition("=")
        p = next((p for p in plugin["parameters"] if p["name"] == name and "output" in p), None)
        if p is None:
            sys.exit(f"{slug} has no output parameter {name}")
        last = struct.unpack("<f", struct.pack("<I", words[len(words) - channels
                                                        + int(channel) - 1]))[0]
        want = min(max(last, float(p["min"])), float(p["max"]))
        if name not in shown:
            sys.exit(f"the host reported no {name}")
        if shown[name] != want:
            sys.exit(f"{name} shows {shown[name]!r}, the last sample of channel {channel} is "
                     f"{last!r} ({want!r} in its range)")
        print(f"{name} = {shown[name]!r}: channel {channel}'s last sample")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    command, args = sys.argv[1], sys.argv[2:]
    if command in ("names", "clamp") and len(args) >= 2:
        plugin = plugin_of(args[0], args[1])
        for text in args[2:]:
            symbol, value = split_setting(text)
            p = parameter(plugin, symbol)
            if command == "names":
                print(f"{p['name']}={host_value(p, value)}")
            else:
                low, high = limits(p)
                print(f"{symbol}={min(max(float(value), low), high)!r}")
    elif command == "foreign-states" and len(args) == 3:
        plugin = plugin_of(args[0], args[1])
        ours = {p["symbol"] for p in plugin["parameters"]} | {"dpf_bypass"}
        for name in sorted(os.listdir(args[2])):
            if not name.endswith(".state") or name == args[1] + ".state":
                continue
            path = os.path.join(args[2], name)
            with open(path, "rb") as f:
                words = f.read().split(b"\0")
            begin = words.index(b"__dpf_parameters_begin__") + 1
            end = words.index(b"__dpf_parameters_end__")
            symbols = {w.decode() for w in words[begin:end:2]}
            if symbols - ours:
                print(path)
    elif command == "inputs" and len(args) == 2:
        print(len(plugin_of(args[0], args[1])["inputs"]))
    elif command == "change" and len(args) in (3, 4):
        change(args[0], args[1], int(args[2]), args[3] if len(args) == 4 else None)
    elif command == "silent" and len(args) == 1:
        silent(args[0])
    elif command == "meter" and len(args) >= 5:
        meter(args[0], args[1], args[2], args[3], args[4:])
    elif command == "same" and len(args) == 2:
        (ca, a), (cb, b) = read_words(args[0]), read_words(args[1])
        if ca != cb or len(a) != len(b):
            sys.exit(f"{args[0]} and {args[1]} differ in shape")
        frame = first_difference(a, b, ca)
        if frame is not None:
            sys.exit(f"{args[0]} and {args[1]} differ at frame {frame}")
    else:
        sys.exit(__doc__)


main()

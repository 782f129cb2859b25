#!/usr/bin/env python3
"""The pack's manifest (pack/manifest.json): one row per module, read here for
every tool that needs it.

    manifest.py registry MANIFEST OUT.inc
        writes the registry's rows and the factory declarations of every
        module's halves (pack/registry/registry.cpp includes it)
    manifest.py sources MANIFEST
        prints each module's source file, under pack/, one per line
    manifest.py pictures MANIFEST
        prints the manual's pictures, one per line: the module's name, the
        picture's file name, its caption and the arguments of vexhost render
        that draw it, separated by tabs
    manifest.py ids MANIFEST
        prints each module's id, one per line, in the pack's order
    manifest.py file-name ID
        prints the file name (without an extension) that stands for module ID
        among files named after modules
"""
import json
import math
import re
import struct
import sys

# Each kind of module, and the folder of pack/ its sources are in.
FOLDERS = {"audio": "audio", "control": "control", "label": "labels", "text": "text"}
KINDS = tuple(FOLDERS)
BENCH_CASES = ("limiter", "shaper", "follower", "converter", "rectifier", "scaler")
# The named about texts: the build fills each in from its cache variable
# (pack/registry/about_texts.h.in).
CACHED_ABOUT = ("VEXLOW_WEB_ADDRESS", "VEXLOW_DBLCLK_ABOUT")
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")


def load(path):
    with open(path, encoding="utf-8") as f:
        manifest = json.load(f)
    check(manifest)
    return manifest


def fail(what):
    raise ValueError(what)


def check(manifest):
    """The facts every reader relies on: names and ids once each, known kinds,
    bench cases and about texts, plugins with one place each in their list."""
    seen = {"name": set(), "id": set(), "file": set()}
    for row in manifest["modules"]:
        for key in ("name", "id"):
            if not isinstance(row.get(key), str) or not row[key]:
                fail(f"a module row without a {key}: {row.get('name') or row.get('id')}")
            if row[key] in seen[key]:
                fail(f"two modules have the {key} {row[key]!r}")
            seen[key].add(row[key])
        m = row["id"]
        # File systems that ignore case (Windows, macOS) must tell the
        # modules' files apart too.
        folded = file_name(m).lower()
        if folded in seen["file"]:
            fail(f"module {m!r}: its file name {file_name(m)!r} differs from another module's "
                 "only in case")
        seen["file"].add(folded)
        about = row["about"]
        if isinstance(about, dict):
            if list(about) != ["cache"] or about["cache"] not in CACHED_ABOUT:
                fail(f"module {m!r}: about {about} is neither a text nor one of "
                     f"{', '.join(CACHED_ABOUT)}")
        elif not isinstance(about, str):
            fail(f"module {m!r}: about is neither a text nor a cache variable")
        if row["kind"] not in KINDS:
            fail(f"module {m!r}: kind {row['kind']!r} is not one of {', '.join(KINDS)}")
        folder = row["source"].split("/")[0]
        if FOLDERS[row["kind"]] != folder:
            fail(f"module {m!r}: a module of kind {row['kind']} has its source in "
                 f"pack/{FOLDERS[row['kind']]}/, not in pack/{folder}/")
        for half in ("audio", "gui"):
            if not IDENTIFIER.match(row["halves"][half]):
                fail(f"module {m!r}: its {half} half {row['halves'][half]!r} is no class name")
        if "bench" in row and row["bench"] not in BENCH_CASES:
            fail(f"module {m!r}: bench case {row['bench']!r} is not one of "
                 f"{', '.join(BENCH_CASES)}")
        # The pins the bench's case sets, by their names in the module's table.
        if "bench_pins" in row:
            names = {pin["name"] for pin in row["pins"]}
            unknown = [pin for pin in row["bench_pins"] if pin not in names]
            if "bench" not in row or unknown:
                fail(f"module {m!r}: bench pins {row['bench_pins']} without a bench case or "
                     "with a pin of no such name")
        for pin, value in row.get("validate", {}).items():
            if not isinstance(value, (int, float)) or isinstance(value, bool):
                fail(f"module {m!r}: the validator's setting of {pin!r} is not a number")
    places = sorted(p["listed"] for p in plugins_unordered(manifest))
    if places != list(range(1, len(places) + 1)):
        fail(f"the plugins' places ('listed') are {places}, not 1 to {len(places)} once each")


def plugins_unordered(manifest):
    for row in manifest["modules"]:
        for plugin in row.get("plugins", []):
            yield dict(plugin, module=row["name"])


def plugins(manifest):
    """Every DAW plugin row, in its listed order, each with "module": the name
    of the module it hosts."""
    return sorted(plugins_unordered(manifest), key=lambda p: p["listed"])


# ---- the plugins' parameters: kinds, limits, and the values the pins get

def f32(x):
    """x rounded to the nearest 32-bit float (as a Python float)."""
    if math.isnan(x) or math.isinf(x):
        return x
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def kind(p):
    """A parameter's kind: "number", "toggle" or "choice"."""
    return p.get("type", "number")


def limits(p):
    """A parameter's range as the manifest gives it: a toggle's 0 to 1, a
    choice's 0 to its last number."""
    if kind(p) == "toggle":
        return 0.0, 1.0
    if kind(p) == "choice":
        return 0.0, float(len(p["choices"]) - 1)
    return float(p["min"]), float(p["max"])


def param_index(plugin, symbol):
    for i, p in enumerate(plugin["parameters"]):
        if p["symbol"] == symbol:
            return i
    raise KeyError(f"{plugin['slug']} has no parameter '{symbol}'")


# The mappings below are the plugins' own (plugins/mapping.h), step for step
# in the same arithmetic: where the plugins add or divide 32-bit floats, the
# double result rounded to a float is that same float; where they work in
# double (10^(dB/20)), so does this, rounding once at the end.
# tests/plugins/mapping holds the two against each other.

def clamp(p, value):
    """The value a plugin takes for a host's value: not-a-number as the
    default; within the range; a toggle on from 0.5, a choice's halves up."""
    lo, hi = (f32(x) for x in limits(p))
    value = f32(float(value))
    if math.isnan(value):
        value = f32(float(p["default"]))
    value = min(max(value, lo), hi)
    if kind(p) == "toggle":
        return 1.0 if value >= 0.5 else 0.0
    if kind(p) == "choice":
        return float(math.floor(f32(value + 0.5)))
    return value


def switch_on(value):
    """Whether a switch's value (as clamp gives it) is on."""
    return not value < 0.5


def settings_with_defaults(plugin, settings):
    """{symbol: the value the plugin takes} for every input parameter, those
    that settings leaves out at their defaults."""
    values = {}
    for p in plugin["parameters"]:
        if "output" in p:
            continue
        values[p["symbol"]] = clamp(p, settings.get(p["symbol"], p["default"]))
    for symbol in settings:
        param_index(plugin, symbol)  # an unknown symbol is an error
    return values


def pin_value(p, values):
    """The value parameter p gives its pin, with values the plugin's settings
    as settings_with_defaults gives them; a choice's pin gets an int."""
    v = values[p["symbol"]]
    mapping = p["map"]
    if mapping == "value":
        out = v
    elif mapping == "db_to_amplitude":
        out = f32(10.0 ** (v / 20.0))
    elif mapping == "divide":
        out = f32(v / f32(float(p["divisor"])))
    elif mapping == "divide_by_choice":
        out = f32(v / f32(float(p["divisors"][int(values[p["by"]])])))
    elif mapping == "choice":
        out = int(v)
    else:
        raise ValueError(f"unknown mapping '{mapping}'")
    if "off_by" in p and not switch_on(values[p["off_by"]]):
        out = f32(float(p["off_value"]))
    return out


def pin_values(plugin, settings):
    """{pin name: value} the module gets for these settings (plain units)."""
    values = settings_with_defaults(plugin, settings)
    return {p["pin"]: pin_value(p, values) for p in plugin["parameters"]
            if "output" not in p and "pin" in p}


# ---- C and C++ source

def c_string(text):
    """A C string literal of text's UTF-8 bytes, or nullptr for None: quotes
    and backslashes escaped, printable ASCII as it is, every other byte (and
    '?', so that no trigraph forms) as a three-digit octal escape, which no
    following character can lengthen."""
    if text is None:
        return "nullptr"
    out = '"'
    for byte in text.encode("utf-8"):
        c = chr(byte)
        if c in '"\\':
            out += "\\" + c
        elif 32 <= byte < 127 and c != "?":
            out += c
        else:
            out += f"\\{byte:03o}"
    return out + '"'


def file_name(module_id):
    """The name of a file that stands for a module: letters, digits, '_', '-'
    and '.' as they are, every other byte of the id's UTF-8 as %XX, so that
    blanks and parentheses never meet a shell or a Windows file system
    ("Gain (dB)" -> "Gain%20%28dB%29")."""
    out = ""
    for byte in module_id.encode("utf-8"):
        c = chr(byte)
        out += c if c.isascii() and (c.isalnum() or c in "_-.") else f"%{byte:02X}"
    return out


# ---- the registry

def about_expression(about):
    return about["cache"] if isinstance(about, dict) else c_string(about)


def registry_text(manifest):
    lines = ["// Written by tools/manifest.py from pack/manifest.json: do not edit.",
             "// The factories of every module's halves, and the registry's rows in the",
             "// pack's order: {name, id, about, audio half, GUI half}.",
             "#pragma once", ""]
    for row in manifest["modules"]:
        halves = row["halves"]
        lines.append(f"VX_DECLARE_HALVES({halves['audio']}, {halves['gui']})")
    lines += ["", "#define VX_REGISTRY_ROWS \\"]
    for row in manifest["modules"]:
        halves = row["halves"]
        lines.append(f"    {{{c_string(row['name'])}, {c_string(row['id'])}, "
                     f"{about_expression(row['about'])}, vxMake_{halves['audio']}, "
                     f"vxMake_{halves['gui']}}}, \\")
    lines += [""]
    return "\n".join(lines) + "\n"


def write_if_changed(path, text):
    """Writes text to path unless it holds it already, so that what depends on
    the file is rebuilt only when it changes."""
    try:
        with open(path, encoding="utf-8", newline="") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "file-name":
        print(file_name(args[1]))
        return
    if len(args) < 2:
        sys.exit(__doc__)
    command = args[0]
    try:
        manifest = load(args[1])
    except (OSError, KeyError, ValueError) as e:
        sys.exit(f"{args[1]}: {e}")
    if command == "registry" and len(args) == 3:
        write_if_changed(args[2], registry_text(manifest))
    elif command == "sources" and len(args) == 2:
        for row in manifest["modules"]:
            print(row["source"])
    elif command == "pictures" and len(args) == 2:
        for row in manifest["modules"]:
            for picture in row["manual"].get("pictures", []):
                fields = [row["name"], picture["file"], picture["caption"]] + picture["render"]
                if any("\t" in f or "\n" in f for f in fields):
                    sys.exit(f"{args[1]}: a picture of {row['id']!r} holds a tab or a line break")
                print("\t".join(fields))
    elif command == "ids" and len(args) == 2:
        for row in manifest["modules"]:
            print(row["id"])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

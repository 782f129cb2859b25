#!/usr/bin/env python3
"""The format of pack/manifest.json, written down once: every key of every
kind of row, what it holds, and whether a row must have it. The build checks
the manifest against it when it is configured, and refuses a row with a
missing, unknown or mistyped key, naming the row and the key.

    manifest_schema.py check MANIFEST
        exits 0 when the manifest keeps to the format; otherwise prints one
        line per fault ("pack/manifest.json: module "NAME", plugin "SLUG",
        parameter "threshold": key "unit": ...") and exits 1
    manifest_schema.py describe
        prints the format as a reference (CONTRIBUTING.md points here)

The facts that tie rows together (names and ids once each, a pin a
parameter names, the plugins' places) are tools/manifest.py's and
tools/plugin_facts.py's checks; this file is the shape of each row.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import manifest as pack_manifest  # noqa: E402
import plugin_facts  # noqa: E402


# ---- the kinds of values

class Kind:
    """A kind of value: its name in messages, and the test a value passes."""

    def __init__(self, name, test):
        self.name, self.test = name, test


def _number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


TEXT = Kind("a text", lambda v: isinstance(v, str) and v != "")
ANY_TEXT = Kind("a text (may be empty)", lambda v: isinstance(v, str))
NUMBER = Kind("a number", _number)
WHOLE = Kind("a whole number", lambda v: isinstance(v, int) and not isinstance(v, bool))
FLAG = Kind("true or false", lambda v: isinstance(v, bool))
TEXTS = Kind("a list of texts", lambda v: isinstance(v, list) and all(
    isinstance(x, str) for x in v))
NUMBERS = Kind("a list of numbers", lambda v: isinstance(v, list) and all(_number(x) for x in v))
PINS = Kind("a pin index, or a text of indexes (\"5-20\", \"0,2\")",
            lambda v: (isinstance(v, int) and not isinstance(v, bool) and v >= 0) or (
                isinstance(v, str) and v != "" and all(c.isdigit() or c in "-," for c in v)))
TEXT_OR_NUMBER = Kind("a number or a text", lambda v: _number(v) or isinstance(v, str))
SETTINGS = Kind("an object of names and numbers", lambda v: isinstance(v, dict) and all(
    isinstance(k, str) and _number(x) for k, x in v.items()))
PAIRS = Kind("a list of [input, output] pin names", lambda v: isinstance(v, list) and all(
    isinstance(x, list) and len(x) == 2 and all(isinstance(n, str) for n in x) for x in v))


def one_of(*values):
    return Kind("one of " + ", ".join(json.dumps(x) for x in values), lambda v: v in values)


def some_of(*values):
    return Kind("a list of some of " + ", ".join(json.dumps(x) for x in values),
                lambda v: isinstance(v, list) and v != [] and all(x in values for x in v))


def either(*kinds):
    return Kind(" or ".join(k.name for k in kinds), lambda v: any(k.test(v) for k in kinds))


# ---- the rows: {key: (required, Kind or row, what it is)}. A row is a dict
# of keys; a key whose value is a list of rows is given as [row].

REQUIRED, OPTIONAL = True, False

CACHED = Kind("{\"cache\": V}, V one of " + ", ".join(pack_manifest.CACHED_ABOUT),
              lambda v: isinstance(v, dict) and list(v) == ["cache"] and
              v["cache"] in pack_manifest.CACHED_ABOUT)

PICTURE = {
    "file": (REQUIRED, TEXT, "the picture's file name, without .svg"),
    "caption": (REQUIRED, TEXT, "its caption in the manual"),
    "render": (REQUIRED, TEXTS, "the arguments of vexhost render that draw it"),
}

MODULE_MANUAL = {
    "about": (REQUIRED, TEXT, "what the module does, in a musician's words"),
    "exact": (REQUIRED, TEXT, "what it does, in exact terms"),
    "use": (REQUIRED, TEXT, "a typical use"),
    "pictures": (OPTIONAL, [PICTURE], "the manual's pictures of it at work"),
}

SCALE = {
    "ms_per_volt": (OPTIONAL, NUMBER, "1 V is this many ms"),
    "db_per_volt": (OPTIONAL, NUMBER, "1 V is this many dB"),
    "level_dbfs": (OPTIONAL, one_of(True), "1 V = 0 dBFS, 0 V or below off"),
    "tenths": (OPTIONAL, one_of(True), "10 = 1 V"),
}

PIN = {
    "pin": (REQUIRED, PINS, "its index, or the indexes of pins of one name"),
    "name": (REQUIRED, TEXT, "the module's own name of the pin"),
    "does": (REQUIRED, TEXT, "what it does"),
    "unit": (REQUIRED, TEXT, "its unit ('dBFS' for audio)"),
    "range": (REQUIRED, TEXT, "its range, in words"),
    "default": (REQUIRED, TEXT_OR_NUMBER, "its default"),
    "stream": (OPTIONAL, FLAG, "an audio-rate pin"),
    "scale": (OPTIONAL, SCALE, "the rule by which the module reads it (one key)"),
    "scale_text": (OPTIONAL, TEXT, "a rule in words, where no scale fits"),
    "examples": (OPTIONAL, NUMBERS, "values the manual gives in musician's units too"),
}

RENDER = {
    "inputs": (OPTIONAL, TEXTS, "the module's main audio inputs, in channel order"),
    "feed": (OPTIONAL, TEXT, "how to keep it running"),
    "gain": (OPTIONAL, PAIRS, "the input/output pairs of a gain stage"),
}

PORT = {
    "pin": (OPTIONAL, TEXT, "the module's pin the port carries"),
    "name": (REQUIRED, TEXT, "the port's name in a host"),
    "symbol": (REQUIRED, TEXT, "its symbol (LV2 lv2_SYMBOL)"),
    "group": (OPTIONAL, one_of("stereo"), "the port group it belongs to"),
    "voice": (OPTIONAL, WHOLE, "the module instance it belongs to"),
    "aux": (OPTIONAL, FLAG, "an auxiliary output (VST3 and CLAP alone)"),
    "formats": (OPTIONAL, some_of(*plugin_facts.FORMATS), "the formats that have it"),
    "note": (OPTIONAL, TEXT, "a note for the docs"),
    "through": (OPTIONAL, WHOLE, "the input it copies"),
    "plus": (OPTIONAL, TEXT, "an input pin added to the module's output"),
    "unless": (OPTIONAL, TEXT, "the switch that leaves 'plus' out"),
    "when": (OPTIONAL, TEXT, "the switch that puts 'pin' on it in place of 'through'"),
}

PARAMETER = {
    "symbol": (REQUIRED, TEXT, "its symbol, the same in every format"),
    "name": (REQUIRED, TEXT, "its name in a host"),
    "type": (OPTIONAL, one_of("toggle", "choice"), "a switch or a choice (a number without)"),
    "unit": (OPTIONAL, ANY_TEXT, "its unit, as the plugin shows it"),
    "min": (OPTIONAL, NUMBER, "its least value (numbers)"),
    "max": (OPTIONAL, NUMBER, "its greatest value (numbers)"),
    "default": (REQUIRED, NUMBER, "its default"),
    "taper": (OPTIONAL, one_of("log"), "a logarithmic control"),
    "choices": (OPTIONAL, TEXTS, "a choice's names, in order"),
    "pin": (OPTIONAL, TEXT, "the module's pin it sets, or that an output shows"),
    "map": (OPTIONAL, one_of(*[m for m in plugin_facts.MAPS if m]),
            "how its value becomes the pin's (the manifest's 'about' lists them)"),
    "divisor": (OPTIONAL, NUMBER, "for 'divide'"),
    "divisors": (OPTIONAL, NUMBERS, "for 'divide_by_choice', in the choices' order"),
    "by": (OPTIONAL, TEXT, "for 'divide_by_choice': the choice parameter"),
    "off_by": (OPTIONAL, TEXT, "the switch that turns its pin off"),
    "off_value": (OPTIONAL, NUMBER, "the pin's value while that switch is off"),
    "notify": (OPTIONAL, FLAG, "a change makes the module re-read the pin"),
    "output": (OPTIONAL, one_of(*[m for m in plugin_facts.METERS if m]),
               "an output parameter (a meter)"),
    "voice": (OPTIONAL, WHOLE, "the module instance it sets"),
    "about": (OPTIONAL, TEXT, "what it does, for the docs and the manual"),
}

PRESET = {
    "name": (REQUIRED, TEXT, "its name in a host's preset menu"),
    "values": (REQUIRED, SETTINGS, "parameter symbol: value; the others at their defaults"),
}

PLUGIN_MANUAL = {
    "for": (REQUIRED, TEXT, "what the plugin is for, the manual's first lines of it"),
    "settings": (OPTIONAL, TEXTS, "typical settings, in the plugin's units"),
    "caveats": (OPTIONAL, TEXTS, "what to know before using it"),
}

PLUGIN = {
    "listed": (REQUIRED, WHOLE, "its place in the lists of plugins, from 1"),
    "slug": (REQUIRED, TEXT, "its file name: vexlow-SLUG"),
    "name": (REQUIRED, TEXT, "the name a DAW lists it under"),
    "brief": (REQUIRED, TEXT, "one sentence of what it does"),
    "manual": (REQUIRED, PLUGIN_MANUAL, "its section of the manual"),
    "unique_id": (REQUIRED, TEXT, "the four-letter id of the framework"),
    "lv2_id": (OPTIONAL, TEXT, "the LV2 URI's last part, where it is not the slug"),
    "clap_id": (OPTIONAL, TEXT, "the CLAP id's last part, where it is not the slug"),
    "lv2_class": (REQUIRED, TEXT, "its LV2 class"),
    "vst3_categories": (REQUIRED, TEXT, "its VST3 categories"),
    "clap_features": (REQUIRED, TEXTS, "its CLAP features"),
    "voices": (REQUIRED, one_of(1, 2), "module instances: 2 for one per channel"),
    "tail": (OPTIONAL, either(one_of("block", "none"), Kind(
        "{\"param\": SYMBOL}", lambda v: isinstance(v, dict) and list(v) == ["param"] and
        isinstance(v["param"], str))), "how long it goes on after its inputs stop"),
    "inputs": (REQUIRED, [PORT], "its audio inputs"),
    "outputs": (REQUIRED, [PORT], "its audio outputs"),
    "parameters": (REQUIRED, [PARAMETER], "its parameters, the output ones last"),
    "presets": (REQUIRED, [PRESET], "its factory presets"),
}

MODULE = {
    "name": (REQUIRED, TEXT, "the name the pack answers"),
    "id": (REQUIRED, TEXT, "the id the pack answers, written here alone"),
    "about": (REQUIRED, either(TEXT, CACHED), "the about text it answers, or the build's "
              "cache variable that holds it"),
    "source": (REQUIRED, TEXT, "its source file, under pack/"),
    "kind": (REQUIRED, one_of(*pack_manifest.KINDS), "the folder of its source"),
    "halves": (REQUIRED, {
        "audio": (REQUIRED, TEXT, "the class of its audio half"),
        "gui": (REQUIRED, TEXT, "the class of its GUI half"),
    }, "the classes its source defines with VX_MODULE_HALVES"),
    "bench": (OPTIONAL, one_of(*pack_manifest.BENCH_CASES), "the bench's case that times it"),
    "bench_pins": (OPTIONAL, TEXTS, "the pins, by name, that the bench's case sets"),
    "validate": (OPTIONAL, SETTINGS, "sample-stream settings vexhost validate holds"),
    "manual": (REQUIRED, MODULE_MANUAL, "the manual's texts"),
    "pins": (REQUIRED, [PIN], "every pin"),
    "render": (OPTIONAL, RENDER, "what vexhost render needs"),
    "plugins": (OPTIONAL, [PLUGIN], "its DAW plugins"),
}

PAGE = {
    "title": (REQUIRED, TEXT, "the manual's title"),
    "intro": (REQUIRED, TEXTS, "the module part's introduction"),
    "plugins": (REQUIRED, {
        "lead": (REQUIRED, TEXTS, "the lines under the title"),
        "install": (REQUIRED, TEXTS, "what the manual says after the install table"),
    }, "the plugin part's own texts"),
}

MANIFEST = {
    "about": (REQUIRED, TEXTS, "the manifest's own description"),
    "manual": (REQUIRED, PAGE, "the manual page"),
    "modules": (REQUIRED, [MODULE], "one row per module, in the pack's order"),
}


# ---- the check

def row_name(kind, row, index):
    """A row as a message names it: a plugin by its slug, a port or a
    parameter by its symbol, the others by their name; by its place where
    it has none of these."""
    keys = {"plugin": ("slug",), "input": ("symbol",), "output": ("symbol",),
            "parameter": ("symbol",), "picture": ("file",)}.get(kind, ("name",))
    for key in keys + ("name",):
        if isinstance(row, dict) and isinstance(row.get(key), str) and row[key]:
            return f"{kind} \"{row[key]}\""
    return f"{kind} {index + 1}"


# The words for the rows inside a list key.
ROW_KINDS = {"modules": "module", "plugins": "plugin", "pins": "pin", "pictures": "picture",
             "inputs": "input", "outputs": "output", "parameters": "parameter",
             "presets": "preset"}


def check_row(row, schema, where, faults):
    prefix = ", ".join(where) + ": " if where else ""
    if not isinstance(row, dict):
        faults.append(f"{prefix}expected an object of keys, got {json.dumps(row)[:40]}")
        return
    for key in row:
        if key not in schema:
            known = ", ".join(sorted(schema))
            faults.append(f"{prefix}key \"{key}\" is not one of the row's keys ({known})")
    for key, (required, kind, _) in schema.items():
        if key not in row:
            if required:
                faults.append(f"{prefix}key \"{key}\" is missing")
            continue
        value = row[key]
        if isinstance(kind, list):
            if not isinstance(value, list):
                faults.append(f"{prefix}key \"{key}\": expected a list of rows")
                continue
            for i, item in enumerate(value):
                check_row(item, kind[0], where + [row_name(ROW_KINDS.get(key, key), item, i)],
                          faults)
        elif isinstance(kind, dict):
            check_row(value, kind, where + [f"\"{key}\""], faults)
        elif not kind.test(value):
            faults.append(f"{prefix}key \"{key}\": expected {kind.name}, got "
                          f"{json.dumps(value, ensure_ascii=False)[:60]}")
    if schema is SCALE and len(row) != 1:
        faults.append(f"{prefix}a scale has one key, not {len(row)}")


def check(manifest):
    """Every fault of the manifest's shape, one text each."""
    faults = []
    check_row(manifest, MANIFEST, [], faults)
    return faults


def describe(schema=MANIFEST, indent=""):
    lines = []
    for key, (required, kind, what) in schema.items():
        need = "" if required else " (optional)"
        if isinstance(kind, list):
            lines.append(f"{indent}{key}{need}: a list of rows, {what}; each:")
            lines += describe(kind[0], indent + "    ")
        elif isinstance(kind, dict):
            lines.append(f"{indent}{key}{need}: {what}:")
            lines += describe(kind, indent + "    ")
        else:
            lines.append(f"{indent}{key}{need}: {kind.name}; {what}")
    return lines


def main():
    args = sys.argv[1:]
    if args == ["describe"]:
        print("\n".join(describe()))
        return
    if len(args) != 2 or args[0] != "check":
        sys.exit(__doc__)
    try:
        with open(args[1], encoding="utf-8") as f:
            manifest = json.load(f)
    except OSError as e:
        sys.exit(f"cannot read {args[1]}: {e.strerror}")
    except ValueError as e:
        sys.exit(f"{args[1]}: not JSON: {e}")
    faults = check(manifest)
    for fault in faults:
        print(f"{args[1]}: {fault}", file=sys.stderr)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()

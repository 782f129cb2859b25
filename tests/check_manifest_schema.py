#!/usr/bin/env python3
"""The manifest's format (tools/manifest_schema.py): the pack's own manifest
keeps to it, and each broken copy below is refused with a message that names
the row and the key.

    check_manifest_schema.py MANIFEST
"""
import copy
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import manifest_schema  # noqa: E402


def module(m, module_id):
    return next(r for r in m["modules"] if r["id"] == module_id)


def plugin(m, slug):
    return next(p for r in m["modules"] for p in r.get("plugins", []) if p["slug"] == slug)


def param(m, slug, symbol):
    return next(p for p in plugin(m, slug)["parameters"] if p["symbol"] == symbol)


# Each case: what it does to a copy, and the message it must give.
BROKEN = [
    ("a misspelt key of a parameter",
     lambda m: param(m, "limiter", "release").update(untis="ms"),
     'plugin "limiter", parameter "release": key "untis" is not one of the row\'s keys'),
    ("a number written as a text",
     lambda m: param(m, "limiter", "threshold").update(default="-1"),
     'parameter "threshold": key "default": expected a number, got "-1"'),
    ("a plugin without its manual texts",
     lambda m: plugin(m, "shaper").pop("manual"),
     'module "wz_4Shaping", plugin "shaper": key "manual" is missing'),
    ("an unknown mapping",
     lambda m: param(m, "limiter", "threshold").update(map="db"),
     'parameter "threshold": key "map": expected one of "value"'),
    ("a port of an unknown format",
     lambda m: plugin(m, "limiter")["outputs"][2].update(formats=["vst2"]),
     'output "max_out": key "formats": expected a list of some of "lv2", "vst3", "clap"'),
    ("a module without its pins",
     lambda m: module(m, "wz_TextPass2").pop("pins"),
     'module "wz_TextPass2": key "pins" is missing'),
    ("a pin index that is no index",
     lambda m: module(m, "wz_Limiter(SSE)")["pins"][0].update(pin="first"),
     'module "wz_Limiter(SSE)", pin "Input 1": key "pin": expected a pin index'),
    ("a scale of two rules",
     lambda m: module(m, "wz_Limiter(SSE)")["pins"][6]["scale"].update(tenths=True),
     'pin "Release (V)", "scale": a scale has one key, not 2'),
    ("an unknown kind of module",
     lambda m: module(m, "wz_BoolLabel").update(kind="effect"),
     'module "wz_BoolLabel": key "kind": expected one of "audio", "control"'),
    ("a preset of texts",
     lambda m: plugin(m, "limiter")["presets"][0]["values"].update(threshold="loud"),
     'preset "Master, -1 dB": key "values": expected an object of names and numbers'),
    ("a row that is no object",
     lambda m: plugin(m, "limiter")["parameters"].append("gain"),
     'plugin "limiter", parameter 5: expected an object of keys'),
    ("a list of rows that is no list",
     lambda m: plugin(m, "rectifier").update(presets={}),
     'plugin "rectifier": key "presets": expected a list of rows'),
]


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        manifest = json.load(f)
    failures = []
    faults = manifest_schema.check(manifest)
    if faults:
        failures.append("the pack's manifest is refused:\n  " + "\n  ".join(faults))
    for what, change, expected in BROKEN:
        m = copy.deepcopy(manifest)
        change(m)
        faults = manifest_schema.check(m)
        if not any(expected in fault for fault in faults):
            failures.append(f"{what}: expected a fault with {expected!r}, got "
                            f"{faults or 'none'}")
    for failure in failures:
        print(failure, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

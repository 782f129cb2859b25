#!/usr/bin/env python3
"""What the manifest's readers refuse and what they write, on small manifests
made from the pack's own: each case one change to a copy, and what it must
give (tools/manifest.py, tools/pack_notes.py).

    check_manifest_tools.py MANIFEST
"""
import copy
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import manifest as pack_manifest  # noqa: E402
import pack_notes  # noqa: E402
import plugin_facts  # noqa: E402


def row_of(manifest, module_id):
    return next(r for r in manifest["modules"] if r["id"] == module_id)


def second_plugin_at_first_place(m):
    plugins = [p for r in m["modules"] for p in r.get("plugins", [])]
    plugins[1]["listed"] = plugins[0]["listed"]


def case_twin(m):
    twin = copy.deepcopy(m["modules"][-1])
    twin["name"] = twin["id"] = twin["id"].upper()
    m["modules"].append(twin)


# Each case: what it does to the manifest, and a part of the message it must give.
REFUSED = [
    ("an id given twice",
     lambda m: m["modules"][1].update(id=m["modules"][0]["id"]), "two modules have the id"),
    ("a name given twice",
     lambda m: m["modules"][1].update(name=m["modules"][0]["name"]), "two modules have the name"),
    ("ids whose file names differ only in case", case_twin, "differs from another module's only "
     "in case"),
    ("an unknown cache variable",
     lambda m: m["modules"][0].update(about={"cache": "HOME"}), "neither a text nor one of"),
    ("a kind its folder is not",
     lambda m: m["modules"][0].update(kind="text"), "has its source in pack/text/"),
    ("an unknown kind", lambda m: m["modules"][0].update(kind="effect"), "kind 'effect'"),
    ("a half that is no class name",
     lambda m: m["modules"][0]["halves"].update(gui="GUI wz"), "is no class name"),
    ("an unknown bench case", lambda m: m["modules"][0].update(bench="gate"), "bench case 'gate'"),
    ("a bench pin the module does not have",
     lambda m: m["modules"][0].update(bench_pins=["Peak"]), "with a pin of no such name"),
    ("a validator setting that is no number",
     lambda m: m["modules"][0].update(validate={"Peak (V)": "0.5"}), "is not a number"),
    ("two plugins at one place", second_plugin_at_first_place, "not 1 to 6 once each"),
]

def plugin_row(m, slug):
    return next(p for r in m["modules"] for p in r.get("plugins", []) if p["slug"] == slug)


def output_of(m, slug, symbol):
    return next(q for q in plugin_row(m, slug)["outputs"] if q["symbol"] == symbol)


def port_after_limited(m):
    outputs = plugin_row(m, "limiter")["outputs"]
    outputs.append(dict(outputs[0], symbol="late"))


def input_after_output(m):
    params = plugin_row(m, "limiter")["parameters"]
    params.append(dict(params[0], symbol="late"))


# What the plugin facts refuse (tools/plugin_facts.py), the same way.
PLUGIN_REFUSED = [
    ("an auxiliary output in LV2",
     lambda m: output_of(m, "limiter", "max_out").pop("formats"), "max_out is in LV2"),
    ("a port of every format after one of some",
     port_after_limited, "port late of every format comes after"),
    ("an unknown format",
     lambda m: output_of(m, "limiter", "max_out").update(formats=["vst2"]), "are not some of"),
    ("a switch that is not a parameter",
     lambda m: output_of(m, "db2volts", "out_l").update(when="nothing"), "no switch 'nothing'"),
    ("a switch with a pin of its own",
     lambda m: output_of(m, "peak-follower", "out_l").update(when="mode"),
     "'mode' is not a switch"),
    ("a switched port without its input",
     lambda m: output_of(m, "peak-follower", "out_r").pop("through"), "a port with a switch"),
    ("an input parameter after an output one", input_after_output,
     "an input parameter after an output parameter"),
]

# The file name that stands for a module id.
FILE_NAMES = [
    ("wz_4Shaping", "wz_4Shaping"),
    ("wz_Limiter(SSE)", "wz_Limiter%28SSE%29"),
    ("wz_Dual_Rectifier (SSE)", "wz_Dual_Rectifier%20%28SSE%29"),
    ("a.b-c_d", "a.b-c_d"),
    ("50%", "50%25"),
    ("x/y\\z:*?\"<>|", "x%2Fy%5Cz%3A%2A%3F%22%3C%3E%7C"),
    ("Ω", "%CE%A9"),
]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    base = pack_manifest.load(sys.argv[1])
    problems = []
    for what, change, message in REFUSED:
        m = copy.deepcopy(base)
        change(m)
        try:
            pack_manifest.check(m)
            problems.append(f"{what}: accepted")
        except ValueError as e:
            if message not in str(e):
                problems.append(f"{what}: refused with {str(e)!r}, which does not say "
                                f"{message!r}")
    for what, change, message in PLUGIN_REFUSED:
        m = copy.deepcopy(base)
        change(m)
        try:
            for plugin in plugin_facts.plugins(m):
                plugin_facts.check_plugin(plugin)
            problems.append(f"{what}: accepted")
        except ValueError as e:
            if message not in str(e):
                problems.append(f"{what}: refused with {str(e)!r}, which does not say "
                                f"{message!r}")
    for module_id, want in FILE_NAMES:
        got = pack_manifest.file_name(module_id)
        if got != want:
            problems.append(f"the file name of {module_id!r} is {got!r}, not {want!r}")

    # The registry's rows: texts as C strings, named about texts as the macros
    # that the build fills in.
    m = copy.deepcopy(base)
    m["modules"][0].update(about='say "hi" \\ ??=')
    text = pack_manifest.registry_text(m)
    for want in ['"say \\"hi\\" \\\\ \\077\\077="', "VEXLOW_WEB_ADDRESS, vxMake_",
                 f"VX_DECLARE_HALVES({m['modules'][0]['halves']['audio']}, "]:
        if want not in text:
            problems.append(f"the registry's rows hold no {want}")
    if text.count("VX_DECLARE_HALVES(") != len(m["modules"]):
        problems.append("the registry's rows do not declare the halves of every module once")

    # The notes: a validator setting names an audio-rate pin of its module,
    # and is written with the module's id.
    m = copy.deepcopy(base)
    peak_hold = next(r for r in m["modules"] if r["id"] != r["name"])
    peak_hold["validate"] = {peak_hold["pins"][0]["name"]: 1}
    try:
        pack_notes.notes_rows(m)
        problems.append("a validator setting of a pin that is not audio-rate: accepted")
    except SystemExit as e:
        if "names no audio-rate pin" not in str(e):
            problems.append(f"a validator setting of a control pin: refused with {e}")
    m = copy.deepcopy(base)
    rows = pack_notes.notes_rows(m)
    settings = [r for r in rows if r[0] == "validate"]
    benches = {r[1]: r[2:] for r in rows if r[0] == "bench"}
    want = [["validate", r["id"], pin, repr(float(v))]
            for r in m["modules"] for pin, v in r.get("validate", {}).items()]
    if settings != want or not settings:
        problems.append(f"the notes' validate lines are {settings}, not {want}")
    if benches != {r["id"]: [r["bench"]] + r.get("bench_pins", [])
                   for r in m["modules"] if "bench" in r}:
        problems.append(f"the notes' bench lines are {benches}")
    if problems:
        sys.exit("\n".join(problems))
    print(f"{len(REFUSED) + len(PLUGIN_REFUSED)} refusals, {len(FILE_NAMES)} file names, the "
          "registry and the notes")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the pack's notes file from its manifest (pack/manifest.json).

    pack_notes.py MANIFEST OUT.tsv

The notes file is what a host learns of this pack beyond what the pack itself
answers: tab-separated lines KEY<TAB>FIELD..., '#' starting a comment. The
build writes it beside the pack ("Vexlow II.notes.tsv"); vexhost doc --html
makes the manual of it, vexhost render takes its render lines, vexhost
validate its settings and the bench its cases. Keys:

    title TEXT, intro TEXT                     the manual's page
    about|exact|use MODULE TEXT                what a module does, in a musician's
                                               words and in exact terms; a typical use
    pin MODULE PINS NAME DOES UNIT RANGE DEFAULT
                                               one row of the module's pin table
                                               (PINS: 3, 5-20 or 0,2)
    param MODULE PINS PLUGIN NAME RANGE DEFAULT HOW
                                               the DAW plugin parameter that sets those
                                               pins, in the same row
    block TARGET KIND FIELD...                 the plugin section of a module (heading,
                                               text, header, row)
    inputs MODULE PIN..., feed MODULE TEXT, unit MODULE PIN UNIT,
    gain MODULE IN OUT                         for vexhost render
    plugin-facts SLUG NAME MODULE VOICES,
    plugin-param SLUG SYMBOL NAME UNIT KIND MIN MAX DEFAULT TAPER PIN MAP DIVISOR BY
                 DIVISORS OFF-BY OFF-VALUE OUTPUT CHOICE...,
    plugin-port SLUG in|out SYMBOL NAME VOICE PIN THROUGH PLUS UNLESS WHEN AUX
                                               the DAW plugins, for vexhost render's plugin
                                               form: the facts of plugins/facts.h, '-' for
                                               none, numbers as the plugins' floats
    validate MODULE-ID PIN VALUE               a sample-stream setting vexhost validate
                                               holds in place of the pin's default
    bench MODULE-ID CASE PIN...                the bench's case that times the module
                                               (limiter, shaper, follower, converter,
                                               rectifier, scaler) and the pins the case
                                               sets, in the case's order

MODULE is a module's name, MODULE-ID its id. A reader skips the keys it does
not know.

The manual's picture lines are tools/make_manual.sh's own.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plugin_facts  # noqa: E402
from manifest import kind  # noqa: E402
from plugin_facts import number  # noqa: E402


# ---- pins and the musician's values of their rules

def pin_indexes(pins):
    """The pin indexes of a pin entry: 3, "5-20" or "0,2"."""
    if isinstance(pins, int):
        return [pins]
    out = []
    for part in str(pins).split(","):
        if "-" in part:
            first, last = (int(x) for x in part.split("-"))
            if last < first:
                raise ValueError(f"pins {pins}: the range runs backwards")
            out += range(first, last + 1)
        else:
            out.append(int(part))
    return out


def level_text(volts):
    if not volts > 0:
        return "off"
    db = 20 * math.log10(volts)
    return "0 dBFS" if abs(db) < 0.05 else f"{db:.1f} dBFS".replace("-", "−")


# Each rule: (what it says, the musician's value of a pin value).
RULES = {
    "ms_per_volt": lambda n: (f"1 V = {number(n)} ms", lambda v: f"{number(v * n)} ms"),
    "db_per_volt": lambda n: (f"1 V = {number(n)} dB", lambda v: f"{number(v * n)} dB"),
    "level_dbfs": lambda _: ("1 V = 0 dBFS; 0 V or below: off", level_text),
    "tenths": lambda _: ("tenths of a volt: 10 dV = 1 V",
                         lambda v: f"{number(v / 10)} V"),
}


def rule_of(pin):
    scale = pin.get("scale")
    if not scale:
        return None
    if len(scale) != 1 or next(iter(scale)) not in RULES:
        raise ValueError(f"pin {pin['name']}: unknown scale {scale}")
    name, arg = next(iter(scale.items()))
    return RULES[name](arg)


def unit_cell(pin):
    unit = pin["unit"]
    rule = rule_of(pin)
    parts = []
    if rule:
        said, value = rule
        parts.append(said)
        if pin.get("examples"):
            parts.append(", ".join(f"{number(v)} {unit} = {value(v)}" for v in pin["examples"]))
    elif pin.get("scale_text"):
        parts.append(pin["scale_text"])
    elif unit == "dBFS":
        parts.append("audio, ±1.0 = full scale")
    return unit + "".join(f" · {p}" for p in parts)


def default_cell(pin):
    default = pin["default"]
    if isinstance(default, str):
        return default
    rule = rule_of(pin)
    text = f"{number(default)} {pin['unit']}"
    return f"{text} = {rule[1](default)}" if rule else text


# ---- the plugin parameters, by the pins they set

def param_pins(plugin):
    """{parameter symbol: the pin name it sets or shows}, for those that have one."""
    out = {}
    for p in plugin["parameters"]:
        if "pin" in p:
            out[p["symbol"]] = p["pin"]
    # A switch that turns another parameter's pin off belongs to that pin.
    for p in plugin["parameters"]:
        if "off_by" in p and p["off_by"] not in out:
            out[p["off_by"]] = p["pin"]
    return out


def param_how(plugin, p):
    if kind(p) == "toggle" and "pin" not in p:
        for other in plugin["parameters"]:
            if other.get("off_by") == p["symbol"]:
                return (f"off: \"{other['pin']}\" = {number(other['off_value'])}; "
                        f"on: \"{other['pin']}\" from {other['name']}")
    return plugin_facts.mapping_text(plugin, p)


# ---- the notes

def check_text(row):
    for cell in row:
        if "\t" in cell or "\n" in cell:
            sys.exit(f"a manifest text holds a tab or a line break: {row}")


def module_rows(entry, plugins):
    m = entry["module"]
    rows = [["about", m, entry["about"]], ["exact", m, entry["exact"]], ["use", m, entry["use"]]]
    seen = {}
    by_name = {}
    for pin in entry["pins"]:
        pins = pin["pin"]
        for i in pin_indexes(pins):
            if i in seen:
                sys.exit(f"{m}: pin {i} is described twice")
            seen[i] = pin["name"]
        by_name.setdefault(pin["name"], []).append(pin)
        rows.append(["pin", m, str(pins), pin["name"], pin["does"], unit_cell(pin), pin["range"],
                     default_cell(pin)])
    for plugin in plugins:
        pins = param_pins(plugin)
        for p in plugin["parameters"]:
            name = pins.get(p["symbol"])
            if name is None:
                continue
            if len(by_name.get(name, [])) != 1:
                sys.exit(f"{plugin['slug']}: parameter {p['symbol']} sets \"{name}\", which is "
                         f"not one pin entry of {m}")
            rng, default = plugin_facts.range_text(p)
            label = p["name"] + (" (shows it)" if "output" in p else "")
            rows.append(["param", m, str(by_name[name][0]["pin"]), plugin["name"], label, rng,
                         default or "—", param_how(plugin, p)])
    # What vexhost render needs.
    stream = [pin for pin in entry["pins"] if pin.get("stream")]
    names = {pin["name"] for pin in stream}
    if "inputs" in entry:
        unknown = [n for n in entry["inputs"] if n not in names]
        if unknown:
            sys.exit(f"{m}: main inputs {unknown} are not audio-rate pins of its entry")
        rows.append(["inputs", m] + entry["inputs"])
    if "feed" in entry:
        rows.append(["feed", m, entry["feed"]])
    for pin in stream:
        rows.append(["unit", m, pin["name"], pin["unit"]])
    for pair in entry.get("gain", []):
        if any(n not in names for n in pair):
            sys.exit(f"{m}: gain pair {pair} is not two audio-rate pins of its entry")
        rows.append(["gain", m] + pair)
    return rows


def plugin_blocks(plugin):
    m = plugin["module"]
    pins = param_pins(plugin)
    rows = [[m, "heading", f"As a DAW plugin: {plugin['name']}"],
            [m, "text", plugin["brief"] + (
                " The parameters that set its pins are in the table above, beside them."
                if pins else "")],
            [m, "header", "Port", "What it carries"]]
    for direction, items in (("in", plugin["inputs"]), ("out", plugin["outputs"])):
        for port in items:
            rows.append([m, "row", f"{direction}: {port['name']}{plugin_facts.port_role(port)}",
                         plugin_facts.port_text(plugin, port)])
    rows.append([m, "text", " ".join(plugin_facts.layout_lines(plugin))])
    others = [p for p in plugin["parameters"] if p["symbol"] not in pins]
    if others:
        rows.append([m, "header", "Parameter", "Range", "Default", "What it does"])
        for p in others:
            rng, default = plugin_facts.range_text(p)
            name = p["name"] + (" (output)" if "output" in p else "")
            rows.append([m, "row", name, rng, default or "—",
                         p.get("about", "") + " " + plugin_facts.mapping_text(plugin, p) + "."
                         if "output" in p else p.get("about", "")])
    if plugin["presets"]:
        rows.append([m, "text", "Factory presets: "
                     + "; ".join(p["name"] for p in plugin["presets"]) + "."])
    return rows


def manual_entry(row):
    """A module's row as the manual and render read it: its texts, pins and
    render facts under one module name."""
    entry = {"module": row["name"], "pins": row["pins"]}
    entry.update({k: row["manual"][k] for k in ("about", "exact", "use")})
    entry.update(row.get("render", {}))
    return entry


def tool_rows(row):
    """What the other tools learn of a module by its id: the validator's
    settings, and the bench's case with the pins it sets."""
    m = row["id"]
    rows = []
    pins = {pin["name"] for pin in row["pins"] if pin.get("stream")}
    for pin, value in row.get("validate", {}).items():
        if pin not in pins:
            sys.exit(f"{m}: the validator's setting of \"{pin}\" names no audio-rate pin "
                     "of its row")
        rows.append(["validate", m, pin, repr(float(value))])
    if "bench" in row:
        rows.append(["bench", m, row["bench"]] + row.get("bench_pins", []))
    return rows


def plugin_rows(plugin):
    """The plugin's facts as render takes them: the table the plugins are
    built with (plugins/facts.h), so that render maps and reads parameters
    by the same rule and gives the same ports."""
    def f(x):
        return repr(plugin_facts.f32(float(x)))

    def opt(x):
        return "-" if x is None or x == "" else str(x)

    slug = plugin["slug"]
    rows = [["plugin-facts", slug, plugin["name"], plugin["module"], str(plugin["voices"])]]
    for p in plugin["parameters"]:
        lo, hi = plugin_facts.limits(p)
        output = p.get("output")
        rows.append(["plugin-param", slug, p["symbol"], p["name"], opt(p.get("unit")), kind(p),
                     f(lo), f(hi), f(p["default"]), f(plugin_facts.taper_of(p)),
                     opt(p.get("pin")), opt(None if output else p.get("map")),
                     f(p.get("divisor", 1)), opt(p.get("by")),
                     ",".join(f(d) for d in p["divisors"]) if "divisors" in p else "-",
                     opt(p.get("off_by")), f(p.get("off_value", 0)), opt(output)]
                    + list(p.get("choices", [])))
    for side, items in (("in", plugin["inputs"]), ("out", plugin["outputs"])):
        for port in items:
            rows.append(["plugin-port", slug, side, port["symbol"], port["name"],
                         str(port.get("voice", 0)), opt(port.get("pin")),
                         str(port.get("through", -1)), opt(port.get("plus")),
                         opt(port.get("unless")), opt(port.get("when")),
                         "aux" if port.get("aux") else "main"])
    return rows


def notes_rows(manifest):
    page = manifest["manual"]
    rows = [["title", page["title"]]] + [["intro", text] for text in page["intro"]]
    for row in manifest["modules"]:
        plugins = [dict(p, module=row["name"]) for p in row.get("plugins", [])]
        rows += module_rows(manual_entry(row), plugins)
        rows += tool_rows(row)
    for plugin in plugin_facts.plugins(manifest):
        rows += [["block"] + row for row in plugin_blocks(plugin)]
    for plugin in plugin_facts.plugins(manifest):
        rows += plugin_rows(plugin)
    return rows


def write_notes(manifest, path):
    rows = notes_rows(manifest)
    for row in rows:
        check_text(row)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("# The notes of the pack, written by tools/pack_notes.py from pack/manifest.json:"
                " do not edit.\n")
        for row in rows:
            f.write("\t".join(row) + "\n")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    try:
        write_notes(plugin_facts.load(sys.argv[1]), sys.argv[2])
    except (KeyError, ValueError) as e:
        sys.exit(f"{sys.argv[1]}: {e!r}")


if __name__ == "__main__":
    main()

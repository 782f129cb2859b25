#!/usr/bin/env python3
"""The DAW plugins' facts, read from the pack's manifest (pack/manifest.json).

    plugin_facts.py slugs MANIFEST
        prints the plugins' slugs, one per line, in their listed order
    plugin_facts.py names MANIFEST
        prints each plugin's slug, name, CLAP id and LV2 id (the parts after
        the project's own and '.' or '#'), separated by tabs, one per line
    plugin_facts.py header MANIFEST SLUG DIR URI_BASE ID_BASE MAKER HOME VERSION
        writes DIR/DistrhoPluginInfo.h (the framework's compile-time facts) and
        DIR/plugin_facts.inc (the adapter's table) for one plugin
    plugin_facts.py docs MANIFEST OUT.md
        writes the musicians' reference of every plugin's ports and parameters

The manual's notes of the plugins (in the pack's notes file) are written by
tools/pack_notes.py, with these same texts.

As a module, it gives the plugin rows and their ports; the value each of the
module's pins gets for parameter settings in plain units (pin_values) is
tools/manifest.py's, named here too.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import manifest as pack_manifest  # noqa: E402
# The parameters' kinds, limits and mappings and the C strings are the
# manifest module's; they are named here too for the tools and tests that
# read plugin facts.
from manifest import (c_string, clamp, f32, kind, limits, param_index, pin_values,  # noqa: E402,F401
                      settings_with_defaults, switch_on)


# The plugin formats, as a port's "formats" names them (a port without that
# list is in all three).
FORMATS = ("lv2", "vst3", "clap")


def load(path):
    manifest = pack_manifest.load(path)
    for plugin in plugins(manifest):
        check_plugin(plugin)
    return manifest


def in_format(port, fmt):
    return fmt is None or fmt in port.get("formats", FORMATS)


def ports(plugin, side, fmt=None):
    """The plugin's input or output ports ("inputs", "outputs") that format
    fmt has (None: every port of the manifest), in their order."""
    return [port for port in plugin[side] if in_format(port, fmt)]


def lv2_id(plugin):
    """What follows the project's LV2 URI and '#' in the plugin's URI. A
    plugin whose ports change gets a new one, so that a session saved with
    the old ports does not load the new plugin wired wrongly (LV2 hosts keep
    a plugin's connections and automation by port index): it fails to load."""
    return plugin.get("lv2_id", plugin["slug"])


def clap_id(plugin):
    """What follows the project's CLAP id and '.' in the plugin's id; new, as
    the VST3 class's unique_id, when the parameters or the buses change (the
    hosts of both keep automation by parameter index)."""
    return plugin.get("clap_id", plugin["slug"])


def check_plugin(plugin):
    """The plugin facts that the readers rely on beyond the manifest's own."""
    slug = plugin["slug"]
    symbols = [p["symbol"] for p in plugin["parameters"]]
    for side in ("inputs", "outputs"):
        limited = False
        for port in plugin[side]:
            unknown = [f for f in port.get("formats", FORMATS) if f not in FORMATS]
            if unknown or not port.get("formats", FORMATS):
                raise ValueError(f"{slug}: port {port['symbol']}: formats "
                                 f"{port.get('formats')} are not some of {', '.join(FORMATS)}")
            # The ports of every format come first: a port's index is then the
            # same in every format that has it.
            if "formats" in port and set(port["formats"]) != set(FORMATS):
                limited = True
            elif limited:
                raise ValueError(f"{slug}: port {port['symbol']} of every format comes after a "
                                 "port of some formats only")
        for fmt in FORMATS:
            if not ports(plugin, side, fmt):
                raise ValueError(f"{slug}: the {fmt} plugin would have no {side}")
    for port in plugin["outputs"]:
        # An LV2 host takes every audio output for a main one (Ardour widens
        # the track for it, file hosts write a channel of it), and refused
        # CV ports: an auxiliary output is of the other formats alone.
        if port.get("aux") and in_format(port, "lv2"):
            raise ValueError(f"{slug}: the auxiliary output {port['symbol']} is in LV2")
        if "when" not in port:
            continue
        switch = port["when"]
        if switch not in symbols:
            raise ValueError(f"{slug}: port {port['symbol']}: no switch '{switch}'")
        p = plugin["parameters"][symbols.index(switch)]
        if kind(p) != "toggle" or "pin" in p or "output" in p:
            raise ValueError(f"{slug}: port {port['symbol']}: '{switch}' is not a switch "
                             "of its own")
        if "pin" not in port or "through" not in port or "plus" in port:
            raise ValueError(f"{slug}: port {port['symbol']}: a port with a switch carries "
                             "a pin while it is on and an input ('through') while it is off")
    # The framework's LV2 presets list the input parameters up to the first
    # output one: the outputs come last.
    kinds = ["output" in p for p in plugin["parameters"]]
    if kinds != sorted(kinds):
        raise ValueError(f"{slug}: an input parameter after an output parameter")
    for p in plugin["parameters"]:
        if not 0 <= p.get("voice", 0) < plugin["voices"]:
            raise ValueError(f"{slug}: parameter {p['symbol']}: no instance {p['voice']}")


def plugins(manifest):
    """The plugin rows in their listed order, each with "module", its module's name."""
    return pack_manifest.plugins(manifest)


def plugin_by_slug(manifest, slug):
    for plugin in plugins(manifest):
        if plugin["slug"] == slug:
            return plugin
    sys.exit(f"the manifest has no plugin '{slug}'")


def taper_of(p):
    """A control's taper offset (plugins/facts.h): 0 for a straight control;
    for `"taper": "log"` its minimum, or 1 (in its unit) where that is 0."""
    if p.get("taper") != "log":
        return 0
    return p["min"] if p.get("min", 0) > 0 else 1


# ---- the framework's compile-time facts and the adapter's table

def c_float(x):
    x = f32(float(x))
    if math.isinf(x):
        return "-HUGE_VALF" if x < 0 else "HUGE_VALF"
    return f"{x!r}f" if "." in repr(x) or "e" in repr(x) else f"{x!r}.0f"


def format_defines(plugin, side, name):
    """The #define of a port count, which may differ per format (each format's
    build defines DISTRHO_PLUGIN_TARGET_LV2, _VST3 or _CLAP)."""
    counts = [len(ports(plugin, side, fmt)) for fmt in FORMATS]
    if len(set(counts)) == 1:
        return [f"#define {name} {counts[0]}"]
    out = []
    for k, (fmt, count) in enumerate(zip(FORMATS, counts)):
        out += [f"#{'if' if k == 0 else 'elif'} defined(DISTRHO_PLUGIN_TARGET_{fmt.upper()})",
                f"#define {name} {count}"]
    return out + ["#else", f"#error \"{name}: a build for none of the formats\"", "#endif"]


def write_info(plugin, path, uri_base, id_base, maker, home, version):
    ins = len(plugin["inputs"])
    features = ", ".join(c_string(f) for f in plugin["clap_features"])
    stereo = "Stereo" if ins == 2 else "Mono"
    lines = [
        "// Written by tools/plugin_facts.py from pack/manifest.json: do not edit.",
        "#pragma once",
        f"#define VEXLOW_PLUGIN_MAKER {c_string(maker)}",
        f"#define DISTRHO_PLUGIN_NAME {c_string(plugin['name'])}",
        f"#define DISTRHO_PLUGIN_URI {c_string(uri_base + '#' + lv2_id(plugin))}",
        f"#define DISTRHO_PLUGIN_CLAP_ID {c_string(id_base + '.' + clap_id(plugin))}",
        "#define DISTRHO_PLUGIN_HAS_UI 0",
        "#define DISTRHO_PLUGIN_IS_RT_SAFE 1",
        "#define DISTRHO_PLUGIN_IS_SYNTH 0",
        *format_defines(plugin, "inputs", "DISTRHO_PLUGIN_NUM_INPUTS"),
        *format_defines(plugin, "outputs", "DISTRHO_PLUGIN_NUM_OUTPUTS"),
        f"#define DISTRHO_PLUGIN_WANT_PROGRAMS {1 if plugin['presets'] else 0}",
        "// CLAP hosts keep a plugin's settings through its state, which the framework",
        "// gives only with state; an LV2 plugin with state needs a host with a worker,",
        "// and LV2 and VST3 hosts keep the parameters anyway.",
        "#if defined(DISTRHO_PLUGIN_TARGET_CLAP)",
        "#define DISTRHO_PLUGIN_WANT_STATE 1",
        "#define DISTRHO_PLUGIN_WANT_FULL_STATE 1",
        "#else",
        "#define DISTRHO_PLUGIN_WANT_STATE 0",
        "#endif",
        "#define DISTRHO_PLUGIN_WANT_LATENCY 0",
        "#define DISTRHO_PLUGIN_WANT_TIMEPOS 0",
        "#define DISTRHO_PLUGIN_WANT_MIDI_INPUT 0",
        "#define DISTRHO_PLUGIN_WANT_MIDI_OUTPUT 0",
        f"#define DISTRHO_PLUGIN_LV2_CATEGORY {c_string('lv2:' + plugin['lv2_class'])}",
        f"#define DISTRHO_PLUGIN_VST3_CATEGORIES {c_string(plugin['vst3_categories'] + '|' + stereo)}",
        f"#define DISTRHO_PLUGIN_CLAP_FEATURES {features}",
        f"#define VEXLOW_PLUGIN_HOME {c_string(home)}",
        f"#define VEXLOW_PLUGIN_VERSION {', '.join(version.split('.')[:3])}",
        f"#define VEXLOW_PLUGIN_UNIQUE_ID {', '.join(repr(c) for c in plugin['unique_id'])}",
        "",
    ]
    pack_manifest.write_if_changed(path, "\n".join(lines))


MAPS = {None: "None", "value": "Value", "db_to_amplitude": "DbToAmplitude",
        "divide": "Divide", "divide_by_choice": "DivideByChoice", "choice": "Choice"}
KINDS = {"number": "Number", "toggle": "Toggle", "choice": "Choice"}
METERS = {None: "None", "pin": "Pin", "gain_reduction": "GainReduction"}


def tail_index(plugin, index):
    tail = plugin.get("tail", "block")
    if tail == "block":
        return "kTailBlock"
    if tail == "none":
        return "kTailNone"
    return str(index[tail["param"]])


def write_table(plugin, path):
    params = plugin["parameters"]
    index = {p["symbol"]: i for i, p in enumerate(params)}
    extra = []
    rows = []
    for i, p in enumerate(params):
        lo, hi = limits(p)
        divisors = "nullptr"
        if "divisors" in p:
            extra.append(f"constexpr float kDivisors{i}[] = {{"
                         + ", ".join(c_float(d) for d in p["divisors"]) + "};")
            divisors = f"kDivisors{i}"
        choices, count = "nullptr", 0
        if kind(p) == "choice":
            extra.append(f"constexpr const char* kChoices{i}[] = {{"
                         + ", ".join(c_string(c) for c in p["choices"]) + "};")
            choices, count = f"kChoices{i}", len(p["choices"])
        output = p.get("output")
        mapping = None if output else p.get("map")
        rows.append(
            "    {" + ", ".join([
                c_string(p["symbol"]), c_string(p["name"]), c_string(p.get("unit", "")),
                c_string(p.get("about", "")), f"Kind::{KINDS[kind(p)]}", c_float(lo), c_float(hi),
                c_float(p["default"]), c_string(p.get("pin")), f"Map::{MAPS[mapping]}",
                c_float(p.get("divisor", 1)), str(index[p["by"]]) if "by" in p else "-1",
                divisors, str(index[p["off_by"]]) if "off_by" in p else "-1",
                c_float(p.get("off_value", 0)), "true" if p.get("notify") else "false",
                choices, str(count), f"Meter::{METERS[output]}", str(p.get("voice", 0)),
                c_float(taper_of(p))]) + "},")

    def port_rows(items, name):
        # A port of some formats only is in the table of their builds alone.
        out = [f"constexpr PortFacts {name}[] = {{"]
        for port in items:
            only = set(port.get("formats", FORMATS)) != set(FORMATS)
            if only:
                out.append("#if " + " || ".join(f"defined(DISTRHO_PLUGIN_TARGET_{f.upper()})"
                                                for f in port["formats"]))
            out.append("    {" + ", ".join([
                c_string(port.get("pin")), str(port.get("voice", 0)), c_string(port["name"]),
                c_string(port["symbol"]), "true" if port.get("group") == "stereo" else "false",
                "true" if port.get("aux") else "false", str(port.get("through", -1)),
                c_string(port.get("plus")),
                str(index[port["unless"]]) if "unless" in port else "-1",
                str(index[port["when"]]) if "when" in port else "-1"]) + "},")
            if only:
                out.append("#endif")
        out.append("};")
        return out

    presets = []
    for k, preset in enumerate(plugin["presets"]):
        values = settings_with_defaults(plugin, preset["values"])
        row = [c_float(values.get(p["symbol"], p["default"])) for p in params]
        presets.append(f"constexpr float kPreset{k}[] = {{{', '.join(row) or '0.0f'}}};")

    lines = ["// Written by tools/plugin_facts.py from pack/manifest.json: do not edit.",
             "namespace vxplug {", "namespace {"]
    lines += extra
    if params:
        lines += ["constexpr ParamFacts kParams[] = {"] + rows + ["};"]
    lines += port_rows(plugin["inputs"], "kInputs") + port_rows(plugin["outputs"], "kOutputs")
    lines += presets
    if presets:
        lines.append("constexpr PresetFacts kPresets[] = {")
        lines += [f"    {{{c_string(p['name'])}, kPreset{k}}},"
                  for k, p in enumerate(plugin["presets"])]
        lines.append("};")
    # The table is each translation unit's own (internal linkage), so that
    # no two copies of it meet in the linker.
    lines += [
        "constexpr PluginFacts kFacts = {",
        f"    {c_string(plugin['module'])}, {c_string(plugin['slug'])}, "
        f"{c_string(plugin['name'])},",
        f"    {c_string(plugin['brief'])},",
        f"    {plugin['voices']},",
        "    kInputs, static_cast<int32_t>(sizeof kInputs / sizeof kInputs[0]),",
        "    kOutputs, static_cast<int32_t>(sizeof kOutputs / sizeof kOutputs[0]),",
        f"    {'kParams' if params else 'nullptr'}, {len(params)},",
        f"    {'kPresets' if presets else 'nullptr'}, {len(presets)},",
        f"    {tail_index(plugin, index)},",
        "};",
        "}  // namespace",
        "}  // namespace vxplug", ""]
    pack_manifest.write_if_changed(path, "\n".join(lines))


# ---- the musicians' reference

def number(x):
    text = f"{float(x):g}"
    return text.replace("-", "−")


def mapping_text(plugin, p):
    if "output" in p:
        if p["output"] == "pin":
            instance = f" (instance {p.get('voice', 0) + 1})" if plugin["voices"] > 1 else ""
            return f"shows the module's \"{p['pin']}\"{instance} at the end of each block"
        return "20·log10(input/output) at the end of each block, where the signal is not silent"
    if kind(p) == "toggle" and "pin" not in p:
        return "a switch (0 off, 1 on)"
    m = p["map"]
    pin = f"\"{p['pin']}\""
    if m == "value":
        text = f"{pin} = the value"
    elif m == "db_to_amplitude":
        text = f"{pin} = the float nearest 10^(dB/20)"
    elif m == "divide":
        text = f"{pin} = the float nearest {p.get('unit', 'value')} / {number(p['divisor'])}"
    elif m == "divide_by_choice":
        by = plugin["parameters"][param_index(plugin, p["by"])]
        parts = ", ".join(f"{number(d)} in {c.split(' ')[0]}"
                          for d, c in zip(p["divisors"], by["choices"]))
        text = f"{pin} = the float nearest {p.get('unit', 'value')} / divisor ({parts})"
    elif m == "choice":
        text = f"{pin} = " + ", ".join(f"{i} for {c}" for i, c in enumerate(p["choices"]))
    else:
        text = m
    if "off_by" in p:
        off = plugin["parameters"][param_index(plugin, p["off_by"])]
        text += f"; {number(p['off_value'])} while {off['name']} is off"
    return text


def range_text(p):
    if kind(p) == "toggle":
        return "off / on", "on" if p["default"] else "off"
    if kind(p) == "choice":
        return " / ".join(p["choices"]), p["choices"][int(p["default"])]
    unit = p.get("unit", "")
    unit = f" {unit}" if unit else ""
    return (f"{number(p['min'])} to {number(p['max'])}{unit}",
            "" if "output" in p else f"{number(p['default'])}{unit}")


# Where each format's files go, per system: the downloads' layout. Paths are
# in {braces}: code in the Markdown reference, plain text in the manual.
INSTALL = [
    ("VST3", "the folders {VST3\\vexlow-*.vst3} to {C:\\Program Files\\Common Files\\VST3\\} "
             "(each holds the 64-bit and the 32-bit library; the host picks its own)",
     "the folders {vst3/vexlow-*.vst3} to {~/.vst3/}: "
     "{mkdir -p ~/.vst3 && cp -r vst3/vexlow-*.vst3 ~/.vst3/}"),
    ("CLAP", "{CLAP\\64-bit\\*.clap} to {C:\\Program Files\\Common Files\\CLAP\\}; for a "
             "32-bit host {CLAP\\32-bit\\*.clap} to {C:\\Program Files (x86)\\Common Files\\CLAP\\}",
     "{clap/*.clap} to {~/.clap/}: {mkdir -p ~/.clap && cp clap/*.clap ~/.clap/}"),
    ("LV2", "the folders {LV2\\64-bit\\vexlow-*.lv2} to {C:\\Program Files\\Common Files\\LV2\\}; "
            "for a 32-bit host {LV2\\32-bit\\vexlow-*.lv2} to "
            "{C:\\Program Files (x86)\\Common Files\\LV2\\} (each host's own "
            "{%COMMONPROGRAMFILES%\\LV2}: the 64- and 32-bit bundles of a plugin have one "
            "name, and in these two folders neither overwrites the other)",
     "the folders {lv2/vexlow-*.lv2} to {~/.lv2/}: "
     "{mkdir -p ~/.lv2 && cp -r lv2/vexlow-*.lv2 ~/.lv2/}"),
]


def install_text(text, markdown):
    return text.replace("{", "`").replace("}", "`") if markdown else \
        text.replace("{", "").replace("}", "")


def port_text(plugin, port):
    if "when" in port:
        switch = plugin["parameters"][param_index(plugin, port["when"])]
        what = f"a copy of input {port['through'] + 1}; while {switch['name']} is on, " \
               f"the module's \"{port['pin']}\""
        if plugin["voices"] > 1:
            what += f" (instance {port.get('voice', 0) + 1})"
    elif "pin" in port:
        what = f"the module's \"{port['pin']}\""
        if plugin["voices"] > 1:
            what += f" (instance {port.get('voice', 0) + 1})"
        if "plus" in port:
            what += f" plus its \"{port['plus']}\""
            unless = plugin["parameters"][param_index(plugin, port["unless"])]
            what += f", unless {unless['name']} is on"
    elif "through" in port:
        what = f"a copy of input {port['through'] + 1}"
    else:
        what = "audio, passed through"
    return what


def port_role(port):
    """What a port's name gets in the musicians' tables beside it."""
    if not port.get("aux"):
        return ""
    if set(port.get("formats", FORMATS)) == set(FORMATS):
        return " (auxiliary output)"
    names = " and ".join(f.upper() for f in FORMATS if in_format(port, f))
    return f" (auxiliary output, {names} only)"


def format_names(formats):
    names = [f.upper() for f in formats]
    return ", ".join(names[:-1]) + " and " + names[-1] if len(names) > 1 else names[0]


def layout_lines(plugin):
    """Per format, what a host counts of the plugin: its main audio ports, an
    auxiliary output, the meters and the switches that put a control signal
    on the outputs."""
    lines = []
    layouts = {}
    for fmt in FORMATS:
        main = [len([p for p in ports(plugin, side, fmt) if not p.get("aux")])
                for side in ("inputs", "outputs")]
        aux = [p["name"] for p in ports(plugin, "outputs", fmt) if p.get("aux")]
        layouts.setdefault((tuple(main), tuple(aux)), []).append(fmt)
    for (main, aux), fmts in layouts.items():
        text = f"{format_names(fmts)}: {main[0]} audio inputs and {main[1]} main audio outputs"
        if aux:
            text += ", and the auxiliary output " + ", ".join(f"\"{a}\"" for a in aux) + \
                    " (a VST3 auxiliary bus, off by default; a CLAP port beside the main one)"
        lines.append(text + ".")
    lines += [port["note"] for port in plugin["outputs"] if "note" in port]
    meters = [p["name"] for p in plugin["parameters"] if "output" in p]
    if meters:
        lines.append("Output parameters (meters): " + ", ".join(meters) + ".")
    for p in plugin["parameters"]:
        carried = [port for port in plugin["outputs"] if port.get("when") == p["symbol"]]
        if carried:
            lines.append(f"{p['name']} (off by default) puts the module's "
                         f"\"{carried[0]['pin']}\", a control signal, on the outputs in place of "
                         "the inputs; off, the audio passes unchanged.")
    return lines


def write_docs(manifest, path):
    out = ["<!-- Written by tools/plugin_facts.py from pack/manifest.json "
           "(scripts/docs): do not edit. -->",
           "# The plugins: ports and parameters",
           "",
           "Each audio module of the pack is a plugin in the LV2, VST3 and CLAP formats, with the",
           "same name in each. A plugin runs the module's own code from the pack, so it gives the",
           "same samples as `vexhost render` of the module with the pin values below. Every plugin",
           "also has the host's bypass switch (LV2 `lv2:enabled`, the VST3 and CLAP bypass), which",
           "sends each input to the output of the same position (an output without an input of its",
           "position is silent), and reports no latency. A parameter's symbol names it in LV2 hosts",
           "(`jalv -c threshold=-3`) and in saved states.",
           "",
           "No plugin puts DC or a control signal on its audio outputs by default. Where a",
           "module's output is a control signal, the plugin passes its inputs unchanged and shows",
           "the module's output as output parameters (meters, which a host shows and, where it",
           "can, maps to other parameters); a switch, off by default, puts the module's signal on",
           "the outputs in place of the inputs: keep that signal away from the speakers. An",
           "auxiliary output is of VST3 and CLAP alone, where a host connects it only when the",
           "musician asks for it: LV2 hosts take every audio output for a main one.",
           "",
           "A plugin whose ports or parameters changed has new ids (below), so that a session",
           "saved with the earlier plugin does not load this one wired wrongly: the host reports",
           "the earlier one missing, and its settings are to be made again.",
           "",
           "Mappings: *the float nearest* means the exact value rounded once to a 32-bit float;",
           "10^(dB/20) is computed in double precision first, which gives that float except within",
           "about 2^−29 of a rounding boundary. A change of a parameter takes effect from the sample",
           "the host gives it in VST3 and CLAP, and from the first sample of the host's next call",
           "in LV2, which gives no position; for the pins the module reads only on a change of",
           "stream state (the limiter's release, the follower's times and mode), the plugin raises",
           "that change there.",
           "",
           "A CLAP host shows each value in its unit (\"-6.0 dB\", \"150 ms\") and takes what is",
           "typed with or without it (\"-6\", \"-6 dB\", \"150ms\"). The time controls (release,",
           "attack, decay) move on a logarithmic taper, finer at the short times; a CLAP host moves",
           "and automates them by their position on it (0 to 1), while the plugin's state keeps the",
           "time. CLAP hosts list the factory presets in their preset browser (CLAP's preset",
           "discovery).",
           "",
           "| format | Windows (from the zip) | Linux (from the tarball) |",
           "|---|---|---|"]
    out += [f"| {f} | {install_text(w, True)} | {install_text(l, True)} |" for f, w, l in INSTALL]
    out += ["",
            "Copy the files there, then rescan plugins in the DAW: they are listed under the maker",
            "Vexlow Audio.",
            ""]
    for plugin in plugins(manifest):
        out += [f"## {plugin['name']}", "",
                f"{plugin['brief']} Module: `{plugin['module']}`"
                + (", one instance per channel." if plugin["voices"] > 1 else "."), ""]
        out += [f"Ids: LV2 `…/lv2/vexlow-ii#{lv2_id(plugin)}`, CLAP "
                f"`com.vexlow-audio.vexlow-ii.{clap_id(plugin)}`, VST3 unique id "
                f"`{plugin['unique_id']}`.", ""]
        out += ["| port | what it carries | LV2 symbol |", "|---|---|---|"]
        for direction, items in (("in", plugin["inputs"]), ("out", plugin["outputs"])):
            for port in items:
                what = port_text(plugin, port)
                role = port_role(port)
                symbol = f"`lv2_{port['symbol']}`" if in_format(port, "lv2") else "(not in LV2)"
                out.append(f"| {direction}: {port['name']}{role} | {what} | {symbol} |")
        out.append("")
        out += [f"- {line}" for line in layout_lines(plugin)] + [""]
        if plugin["parameters"]:
            out += ["| parameter | range | default | what it does | mapping to the module |",
                    "|---|---|---|---|---|"]
            for p in plugin["parameters"]:
                rng, default = range_text(p)
                name = p["name"] + (" (output)" if "output" in p else "")
                out.append(f"| {name} `{p['symbol']}` | {rng} | {default} | "
                           f"{p.get('about', '')} | {mapping_text(plugin, p)} |")
            out.append("")
        if plugin["presets"]:
            out.append("Factory presets: " + "; ".join(p["name"] for p in plugin["presets"]) + ".")
            out.append("")
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(out))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    command = sys.argv[1]
    try:
        manifest = load(sys.argv[2])
    except (OSError, KeyError, ValueError) as e:
        sys.exit(f"{sys.argv[2]}: {e}")
    if command == "slugs":
        for plugin in plugins(manifest):
            print(plugin["slug"])
    elif command == "names":
        for plugin in plugins(manifest):
            print(f"{plugin['slug']}\t{plugin['name']}\t{clap_id(plugin)}\t{lv2_id(plugin)}")
    elif command == "header" and len(sys.argv) == 10:
        slug, folder, uri_base, id_base, maker, home, version = sys.argv[3:10]
        plugin = plugin_by_slug(manifest, slug)
        write_info(plugin, f"{folder}/DistrhoPluginInfo.h", uri_base, id_base, maker, home,
                   version)
        write_table(plugin, f"{folder}/plugin_facts.inc")
    elif command == "docs" and len(sys.argv) == 4:
        write_docs(manifest, sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

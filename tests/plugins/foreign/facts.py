#!/usr/bin/env python3
"""What the foreign hosts should see of a plugin, from the pack's manifest,
and the checks of what they answer.

    facts.py MANIFEST lv2-id SLUG
        prints what follows the project's LV2 URI and '#' in the plugin's URI
    facts.py MANIFEST lv2-ports SLUG URI BUNDLE
        lv2info URI (LV2_PATH set by the caller) lists the manifest's ports
        with their names, ranges and kinds, and the bundle's Turtle gives each
        control port the manifest's unit (read with sordi)
    facts.py MANIFEST settings SLUG
        one "SYMBOL VALUE" line per input parameter: a valid value other than
        its default, for a host's command line
    facts.py MANIFEST jalv-log SLUG STDOUT STDERR set|defaults
        jalv's console printed nothing but its own notes, shows every input
        control at its value of `settings` (set) or at its default (defaults),
        and no output control is NaN or infinite
    facts.py MANIFEST compare SLUG URI HOST.wav REFERENCE.wav [OUT_DIR]
        HOST.wav has the plugin's audio outputs in the plugin's port order (as
        lv2info lists them), all of them and nothing else: the LV2 plugin has
        main outputs alone, so a stereo file gives a stereo file;
        REFERENCE.wav one channel per manifest output. The reference's
        matching channels and the host's frames over the reference's length go
        to two files that tests/lv2/compare_wav.py then compares bit for bit
    facts.py MANIFEST like SLUG OTHER_SLUG SYMBOL OTHER.wav OUT.wav
        OUT.wav: a reference of plugin SLUG whose every output carries the
        output SYMBOL of OTHER.wav, the reference of plugin OTHER_SLUG
    facts.py MANIFEST silent SLUG HOST.wav
        HOST.wav has one channel per LV2 output of the plugin, and every sample
        of it is zero
    facts.py MANIFEST clap-scan SLUG FILE SCAN_OUTPUT
        Qtractor's scanner described the CLAP FILE with the manifest's name,
        main audio channels and parameter counts (plus the host bypass)
    facts.py MANIFEST vst3-cache SLUG CACHE_FILE
        Ardour's VST3 scanner cached the manifest's name, vendor and bus counts
"""
import math
import os
import pathlib
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

# The tools read the manifest: its plugin rows, the parameters' kinds and
# limits, and the project's 32-bit float WAV reader and writer.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools"))
import plugin_facts  # noqa: E402
from manifest import kind, limits  # noqa: E402
from plugin_reference import read_wav as read_float_wav  # noqa: E402
from plugin_reference import write_wav as write_float_wav  # noqa: E402

LV2 = "http://lv2plug.in/ns/lv2core#"
UNITS = "http://lv2plug.in/ns/extensions/units#"
RDF_TYPE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"
UNITS_TTL = "/usr/lib/lv2/units.lv2/units.ttl"
COMPARE_WAV = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "lv2",
                           "compare_wav.py")
# DPF names the LV2 audio ports "lv2_" + the port's symbol.
AUDIO_PREFIX = "lv2_"


def plugins_of(manifest_path):
    """The manifest's plugin rows, in their listed order (tools/plugin_facts.py)."""
    return plugin_facts.plugins(plugin_facts.load(manifest_path))


def plugin_of(manifest_path, slug):
    for plugin in plugins_of(manifest_path):
        if plugin["slug"] == slug:
            return plugin
    sys.exit(f"the manifest has no plugin '{slug}'")


def inputs_of(plugin):
    return [p for p in plugin["parameters"] if "output" not in p]


def outputs_of(plugin):
    return [p for p in plugin["parameters"] if "output" in p]


def main_count(ports):
    return sum(1 for p in ports if not p.get("aux"))


def format_ports(plugin, side, fmt):
    """The ports of a side ("inputs", "outputs") that format fmt's plugin has."""
    return plugin_facts.ports(plugin, side, fmt)


def lv2_ports_of(plugin, side):
    return format_ports(plugin, side, "lv2")


def audio_symbol_matches(found, wanted):
    return found in (wanted, AUDIO_PREFIX + wanted)


# ---- lv2info -------------------------------------------------------------

def lv2info_ports(uri):
    """The ports lv2info lists, in index order: dicts of its fields, each a
    list of lines, and 'scale' for the scale points (value text -> label)."""
    run = subprocess.run(["lv2info", uri], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True)
    if run.returncode != 0 or run.stderr.strip():
        sys.exit(f"lv2info {uri} (exit {run.returncode}):\n{run.stdout}{run.stderr}")
    ports, port, key = [], None, None
    for line in run.stdout.splitlines():
        m = re.match(r"^\tPort (\d+):$", line)
        if m:
            if int(m.group(1)) != len(ports):
                sys.exit(f"lv2info lists port {m.group(1)} where port {len(ports)} belongs")
            port = {"scale": {}}
            ports.append(port)
            key = None
            continue
        if port is None:
            continue
        m = re.match(r"^\t\t([A-Z][A-Za-z ]*):\s*(.*)$", line)
        if m:
            key = m.group(1)
            port[key] = [m.group(2)] if m.group(2) else []
            continue
        m = re.match(r'^\t\t\t(\S+) = "(.*)"$', line)
        if m and key == "Scale Points":
            port["scale"][m.group(1)] = m.group(2)
            continue
        m = re.match(r"^\t\t\s+(\S.*)$", line)
        if m and key:
            port[key].append(m.group(1))
    return ports


def field(port, key):
    return port.get(key, [""])[0] if port.get(key) else ""


def has_type(port, name):
    return LV2 + name in port.get("Type", [])


def has_property(port, name):
    return LV2 + name in port.get("Properties", [])


# ---- Turtle, through sordi ------------------------------------------------

TERM = r'(<[^>]*>|_:\S+|"(?:[^"\\]|\\.)*"(?:\^\^<[^>]*>|@[\w-]+)?)'
TRIPLE = re.compile(rf"^{TERM}\s+{TERM}\s+{TERM}\s*\.\s*$")


def triples(paths):
    """The triples of Turtle files as (subject, predicate, object) texts: IRIs
    bare, blank nodes as _:name (made unique per file), literals quoted."""
    out = []
    for n, path in enumerate(paths):
        run = subprocess.run(["sordi", path, pathlib.Path(path).resolve().as_uri()], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        if run.returncode != 0:
            sys.exit(f"sordi {path} (exit {run.returncode}):\n{run.stderr}")
        for line in run.stdout.splitlines():
            m = TRIPLE.match(line)
            if not m:
                continue

            def term(t):
                if t.startswith("<"):
                    return t[1:-1]
                if t.startswith("_:"):
                    return f"_:{n}.{t[2:]}"
                return t
            out.append(tuple(term(t) for t in m.groups()))
    return out


def literal(text):
    m = re.match(r'^"((?:[^"\\]|\\.)*)"', text or "")
    return m.group(1) if m else None


def port_units(uri, bundle):
    """symbol -> the unit's symbol (None: no unit) for the control ports of uri."""
    files = [os.path.join(bundle, f) for f in sorted(os.listdir(bundle)) if f.endswith(".ttl")]
    graph = triples(files + [UNITS_TTL])
    by_subject = {}
    for s, p, o in graph:
        by_subject.setdefault(s, {}).setdefault(p, []).append(o)
    units = {}
    for s, p, o in graph:
        if s != uri or p != LV2 + "port":
            continue
        props = by_subject.get(o, {})
        symbol = literal(props.get(LV2 + "symbol", [None])[0])
        unit = props.get(UNITS + "unit", [None])[0]
        units[symbol] = None if unit is None else \
            literal(by_subject.get(unit, {}).get(UNITS + "symbol", [None])[0]) or f"<{unit}>"
    return units


def close(a, b):
    return math.isclose(a, b, rel_tol=1e-6, abs_tol=1e-6)


def lv2_ports(plugin, uri, bundle):
    ports = lv2info_ports(uri)
    units = port_units(uri, bundle)
    problems = []
    audio_in = [p for p in ports if has_type(p, "AudioPort") and has_type(p, "InputPort")]
    audio_out = [p for p in ports if has_type(p, "AudioPort") and has_type(p, "OutputPort")]
    controls = [p for p in ports if has_type(p, "ControlPort")]
    others = [p for p in ports if p not in audio_in + audio_out + controls]
    for label, found, wanted in (("audio input", audio_in, lv2_ports_of(plugin, "inputs")),
                                 ("audio output", audio_out, lv2_ports_of(plugin, "outputs"))):
        got = [(field(p, "Symbol"), field(p, "Name")) for p in found]
        if len(found) != len(wanted) or not all(
                audio_symbol_matches(s, w["symbol"]) and n == w["name"]
                for (s, n), w in zip(got, wanted)):
            problems.append(f"{label}s {got}, the manifest's "
                            f"{[(w['symbol'], w['name']) for w in wanted]}")
    by_symbol = {field(p, "Symbol"): p for p in controls}
    seen = set()
    for param in plugin["parameters"]:
        sym = param["symbol"]
        port = by_symbol.get(sym)
        if port is None:
            problems.append(f"no control port '{sym}'")
            continue
        seen.add(sym)
        direction = "OutputPort" if "output" in param else "InputPort"
        if not has_type(port, direction):
            problems.append(f"{sym}: not an {direction}")
        if field(port, "Name") != param["name"]:
            problems.append(f"{sym}: named '{field(port, 'Name')}', the manifest's "
                            f"'{param['name']}'")
        lo, hi = limits(param)
        try:
            got = (float(field(port, "Minimum")), float(field(port, "Maximum")))
        except ValueError:
            problems.append(f"{sym}: no range")
            continue
        if not (close(got[0], lo) and close(got[1], hi)):
            problems.append(f"{sym}: range {got[0]:g}..{got[1]:g}, the manifest's {lo:g}..{hi:g}")
        if "output" not in param:
            default = field(port, "Default")
            if not default or not close(float(default), float(param["default"])):
                problems.append(f"{sym}: default '{default}', the manifest's {param['default']}")
        if kind(param) == "toggle" and not has_property(port, "toggled"):
            problems.append(f"{sym}: a toggle without lv2:toggled")
        if kind(param) == "choice":
            if not (has_property(port, "enumeration") and has_property(port, "integer")):
                problems.append(f"{sym}: a choice without lv2:enumeration and lv2:integer")
            labels = [port["scale"].get(str(i), port["scale"].get(f"{i:.6f}"))
                      for i in range(len(param["choices"]))]
            if labels != param["choices"] or len(port["scale"]) != len(param["choices"]):
                problems.append(f"{sym}: scale points {port['scale']}, the manifest's choices "
                                f"{param['choices']}")
        unit = param.get("unit") or None
        if units.get(sym) != unit:
            problems.append(f"{sym}: unit {units.get(sym)!r}, the manifest's {unit!r}")
    bypass = []
    for sym, port in by_symbol.items():
        if sym in seen:
            continue
        if LV2 + "enabled" in port.get("Designation", []) and has_type(port, "InputPort"):
            bypass.append(sym)
        else:
            problems.append(f"a control port '{sym}' the manifest does not have")
    if len(bypass) > 1:
        problems.append(f"{len(bypass)} lv2:enabled ports: {bypass}")
    for p in others:
        problems.append(f"an unexpected port '{field(p, 'Symbol')}': {p.get('Type')}")
    print(f"{len(ports)} ports: {len(audio_in)} audio in, {len(audio_out)} audio out, "
          f"{len(controls)} control ({', '.join(by_symbol)})"
          + (f"; host bypass port {bypass[0]}" if bypass else ""))
    if problems:
        sys.exit("lv2info/Turtle against the manifest:\n  " + "\n  ".join(problems))


# ---- jalv ----------------------------------------------------------------

def setting_for(param):
    """A valid value other than the default, exactly representable in float."""
    if kind(param) == "toggle":
        return 1 - int(param["default"])
    if kind(param) == "choice":
        return len(param["choices"]) - 1 if int(param["default"]) == 0 else 0
    lo, hi = limits(param)
    value = (lo + hi) / 2 if (lo + hi) / 2 != param["default"] else (lo + 3 * hi) / 4
    return round(value * 4) / 4


def settings(plugin):
    for param in inputs_of(plugin):
        print(param["symbol"], setting_for(param))


# What jalv's console prints of its own, besides "SYMBOL = VALUE" lines.
JALV_NOTES = re.compile(
    r"^(|Exiting\.\.\.|(UI|Comm buffers|Update rate|Plugin|JACK Name|Sample rate|"
    r"Block length|MIDI buffers): .*)$")


def jalv_log(plugin, stdout_path, stderr_path, mode):
    with open(stdout_path, encoding="utf-8", errors="replace") as f:
        out = f.read()
    with open(stderr_path, encoding="utf-8", errors="replace") as f:
        err = f.read()
    problems = []
    values = {}
    for line in (out + "\n" + err).splitlines():
        line = re.sub(r"^(> )+", "", line)
        m = re.match(r"^(\w+) = (\S+)$", line)
        if m:
            values.setdefault(m.group(1), []).append(m.group(2))
        elif not JALV_NOTES.match(line):
            problems.append(f"unexpected output: {line!r}")
    for param in inputs_of(plugin):
        want = float(setting_for(param) if mode == "set" else param["default"])
        got = values.get(param["symbol"], [])
        if not got or any(float(v) != want for v in got):
            problems.append(f"control {param['symbol']}: jalv shows {got}, "
                            f"{'set to' if mode == 'set' else 'the default is'} {want:g}")
    for param in outputs_of(plugin):
        got = values.get(param["symbol"], [])
        if not got:
            problems.append(f"output control {param['symbol']}: jalv shows no value")
        bad = [v for v in got if not math.isfinite(float(v))]
        if bad:
            problems.append(f"output control {param['symbol']}: {bad}")
    if problems:
        sys.exit("jalv:\n  " + "\n  ".join(problems))
    shown = {k: v[-1] for k, v in values.items()}
    print("  controls: " + ", ".join(f"{k}={v}" for k, v in shown.items()))


# ---- WAV comparison ------------------------------------------------------

# The WAV files on the samples' bits.
def read_wav(path):
    return read_float_wav(path, words=True)


def write_wav(path, rate, channels):
    write_float_wav(path, rate, channels, words=True)


def compare(plugin, uri, host_path, reference_path, out_dir):
    order = [field(p, "Symbol") for p in lv2info_ports(uri)
             if has_type(p, "AudioPort") and has_type(p, "OutputPort")]
    wanted = []
    for sym in order:
        index = next((i for i, o in enumerate(plugin["outputs"])
                      if audio_symbol_matches(sym, o["symbol"])), None)
        if index is None:
            sys.exit(f"audio output {sym} is not in the manifest")
        wanted.append(index)
    host_rate, host = read_wav(host_path)
    ref_rate, ref = read_wav(reference_path)
    if len(ref) != len(plugin["outputs"]):
        sys.exit(f"the reference has {len(ref)} channels for {len(plugin['outputs'])} outputs")
    if host_rate != ref_rate:
        sys.exit(f"the host wrote {host_rate} Hz, the reference is {ref_rate} Hz")
    # A file host writes every audio output the plugin has: those must be the
    # main ones, as many as the manifest gives the LV2 plugin.
    mains = [i for i, o in enumerate(plugin["outputs"])
             if not o.get("aux") and o in lv2_ports_of(plugin, "outputs")]
    if len(host) != len(mains):
        sys.exit(f"the host wrote {len(host)} channels; the LV2 plugin has {len(mains)} main "
                 f"outputs (and {len(wanted)} audio outputs in all)")
    picked = wanted[:len(host)]
    if sorted(picked) != mains:
        sys.exit(f"the host's channels are ports {order}, not the main ones")
    frames = len(ref[0])
    if len(host[0]) < frames:
        sys.exit(f"the host wrote {len(host[0])} frames, the input has {frames}")
    names = [plugin["outputs"][i]["symbol"] for i in picked]
    print(f"host channels {', '.join(f'{k + 1}={n}' for k, n in enumerate(names))}; "
          f"{frames} frames" + (f" (the host wrote {len(host[0]) - frames} more)"
                                if len(host[0]) > frames else ""))
    host_cut = os.path.join(out_dir, "host_picked.wav")
    ref_cut = os.path.join(out_dir, "reference_picked.wav")
    write_wav(host_cut, host_rate, [c[:frames] for c in host])
    write_wav(ref_cut, ref_rate, [ref[i] for i in picked])
    run = subprocess.run([sys.executable, COMPARE_WAV, host_cut, ref_cut])
    sys.exit(run.returncode)


def like(plugin, other, symbol, other_path, out_path):
    rate, channels = read_wav(other_path)
    index = next((i for i, o in enumerate(other["outputs"]) if o["symbol"] == symbol), None)
    if index is None or len(channels) != len(other["outputs"]):
        sys.exit(f"{other_path} holds no output {symbol} of {other['slug']}")
    write_wav(out_path, rate, [channels[index]] * len(plugin["outputs"]))


def silent(plugin, host_path):
    _, host = read_wav(host_path)
    wanted = len(lv2_ports_of(plugin, "outputs"))
    if len(host) != wanted:
        sys.exit(f"the host wrote {len(host)} channels, the LV2 plugin has {wanted} outputs")
    names = [o["symbol"] for o in lv2_ports_of(plugin, "outputs")]
    loud = []
    for name, channel in zip(names, host):
        frame = next((k for k, word in enumerate(channel) if word & 0x7FFFFFFF), None)
        if frame is not None:
            value = struct.unpack("<f", struct.pack("<I", channel[frame]))[0]
            loud.append(f"{name} at frame {frame}: {value!r}")
    if loud:
        sys.exit("fed silence, the plugin at its defaults is not silent: " + "; ".join(loud))
    print(f"{len(host)} channels x {len(host[0]) if host else 0} frames, all zero")


# ---- Qtractor's CLAP scan and Ardour's VST3 scan ---------------------------

def clap_scan(plugin, path, scan_path):
    with open(scan_path, encoding="utf-8", errors="replace") as f:
        lines = [line.rstrip("\n") for line in f if line.strip()]
    rows = [line.split("|") for line in lines if line.startswith("CLAP|")]
    if len(rows) != 1:
        sys.exit(f"the scanner answered {len(rows)} descriptions:\n" + "\n".join(lines))
    row = rows[0]
    if len(row) < 8:
        sys.exit(f"a short description: {lines}")
    name, audio, midi, params, flags, file_, index = row[1:8]
    controls_in = len(inputs_of(plugin)) + 1  # the bypass parameter DPF adds
    want = {
        "name": plugin["name"],
        "audio": f"{main_count(format_ports(plugin, 'inputs', 'clap'))}:"
                 f"{main_count(format_ports(plugin, 'outputs', 'clap'))}",
        "midi": "0:0",
        "params": f"{controls_in}:{len(outputs_of(plugin))}",
        "file": path,
        "index": "0",
    }
    got = {"name": name, "audio": audio, "midi": midi, "params": params, "file": file_,
           "index": index}
    bad = [f"{k} '{got[k]}', expected '{want[k]}'" for k in want if got[k] != want[k]]
    if "RT" not in flags.split(","):
        bad.append(f"flags '{flags}' without RT")
    print(f"{name}: audio {audio}, midi {midi}, parameters {params}, flags {flags}")
    if bad:
        sys.exit("Qtractor's description:\n  " + "\n  ".join(bad))


def vst3_cache(plugin, cache_path):
    info = ET.parse(cache_path).getroot().find("VST3Info")
    if info is None:
        sys.exit(f"{cache_path}: no VST3Info")
    ins, outs = format_ports(plugin, "inputs", "vst3"), format_ports(plugin, "outputs", "vst3")
    want = {
        "name": plugin["name"],
        "n_inputs": str(main_count(ins)),
        "n_outputs": str(main_count(outs)),
        "n_aux_inputs": str(len(ins) - main_count(ins)),
        "n_aux_outputs": str(len(outs) - main_count(outs)),
        "n_midi_inputs": "0",
        "n_midi_outputs": "0",
    }
    bad = [f"{k} '{info.get(k)}', expected '{v}'" for k, v in want.items() if info.get(k) != v]
    categories = info.get("category", "").split("|")
    for c in plugin["vst3_categories"].split("|"):
        if c not in categories:
            bad.append(f"category '{info.get('category')}' without {c}")
    print(", ".join(f"{k}={info.get(k)}" for k in
                    ("name", "vendor", "category", "version", "uid", "n_inputs", "n_outputs",
                     "n_aux_inputs", "n_aux_outputs")))
    if bad:
        sys.exit("Ardour's VST3 cache:\n  " + "\n  ".join(bad))


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    manifest, command, slug, args = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    plugin = plugin_of(manifest, slug)
    if command == "lv2-id" and not args:
        print(plugin_facts.lv2_id(plugin))
    elif command == "like" and len(args) == 4:
        like(plugin, plugin_of(manifest, args[0]), *args[1:])
    elif command == "silent" and len(args) == 1:
        silent(plugin, args[0])
    elif command == "lv2-ports" and len(args) == 2:
        lv2_ports(plugin, *args)
    elif command == "settings" and not args:
        settings(plugin)
    elif command == "jalv-log" and len(args) == 3 and args[2] in ("set", "defaults"):
        jalv_log(plugin, *args)
    elif command == "compare" and len(args) in (3, 4):
        compare(plugin, args[0], args[1], args[2],
                args[3] if len(args) == 4 else os.path.dirname(os.path.abspath(args[1])))
    elif command == "clap-scan" and len(args) == 2:
        clap_scan(plugin, *args)
    elif command == "vst3-cache" and len(args) == 1:
        vst3_cache(plugin, *args)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

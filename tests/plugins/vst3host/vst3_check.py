#!/usr/bin/env python3
"""Checks the VST3 plugins in the project's own VST3 host, vexlow_vst3_host,
against the manifest and against what the module gives in vexhost, bit for bit.

    vst3_check.py info SLUG PLUGIN -- HOST...
    vst3_check.py MODE WORK SLUG PLUGIN VEXHOST PACK [ARGS...] -- HOST...

HOST is the host's command (on a cross build, the emulator first: cmake/wine-run);
PLUGIN the bundle or library; VEXHOST and PACK render the reference (on a cross
build, the Linux build's). Settings are SYMBOL=VALUE by the manifest's symbols in
plain units (`bypass` is the host-facing Bypass); the host gets them by the VST3
parameter's title. MODE and its ARGS:

    ref SETTINGS... [out:TITLE=VALUE...] [meter:TITLE=CHANNEL...]
        the output equals the reference; an out: item also wants that value
        of an output parameter, a meter: item the last sample of the
        reference's channel CHANNEL (from 1) there, within the parameter's
        range (both within a step of the normalized value, in which a VST3
        output parameter travels)
    silent SETTINGS... [out:TITLE=VALUE...]
        fed silence, the plugin outputs silence on every channel of every bus
        (no DC, no control signal); out: items as for ref
    split SETTINGS...
        calls of 1, 7, 64 and 4096 frames each give the reference
    state SETTINGS...
        the state saved after a render with SETTINGS, loaded into a new
        instance that gets no settings, gives the same output
    splice SETTINGS... FRAME:SYMBOL=VALUE... [--split N]
        for a module that keeps no state: the output is, piece by piece, the
        reference of the settings in effect there, and at each change it
        differs from what the old settings give (the change lands exactly there)
    onset FRAME:SYMBOL=VALUE SETTINGS...
        for any module: the output is the old settings' before FRAME and
        differs at FRAME
    tail SETTINGS... [--block N] [--split N] [--via-state]
        the tail the plugin reports after the render is the manifest's: none,
        the maximum block, or the pin of a parameter times the rate; with
        --via-state the settings reach a second instance through a saved state
    silence SETTINGS...
        with the input flagged silent in calls where it is all zeros, each
        output bus comes back flagged silent in exactly the calls whose input
        and output are all zeros
    preset SETTINGS... [--other-plugin PLUGIN --other-host HOST]
        a .vstpreset saved after a render with SETTINGS, loaded into a new
        instance that gets no settings, gives the reference; with another
        build's plugin and host (the Linux one, for a Windows build), a preset
        saved by either build loads in the other
    texts TITLE PLAIN[@POSITION] SHOWN TYPED...
        each typed text gives the parameter TITLE the value PLAIN, shown as
        SHOWN, at POSITION (0 to 1, to 4 places) on the control where given
        (PLAIN "refused": the plugin refuses each text)

ref and tail take --single-precision: the host keeps the normalized values
it sends in single precision first, as Ardour does.

Exits 77 (skipped) when VEXHOST or PACK is missing.
"""
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
MANIFEST = os.path.join(ROOT, "pack", "manifest.json")
sys.path.insert(0, os.path.join(ROOT, "tools"))
import plugin_facts  # noqa: E402
import wav_file  # noqa: E402

RATE = 44100
BLOCK = 1024  # the host's calls unless told otherwise
f32 = plugin_facts.f32


def fail(message):
    sys.exit(message)


# ---- the manifest's facts, as DPF's VST3 makes buses and parameters of them

def vst3_ports(plugin, side):
    """The ports of a side that the VST3 plugin has (a port's "formats")."""
    return [p for p in plugin[side] if plugin_facts.in_format(p, "vst3")]


def expected_buses(ports, is_input):
    """[(name or None, channels, main, arrangement)] of each audio bus: the
    ports of a group make one main bus, in the order the groups first appear
    (the first is named by DPF itself), the aux ports one aux bus after them."""
    groups, aux = [], []
    for port in ports:
        if port.get("aux"):
            aux.append(port)
            continue
        group = port.get("group", "mono")
        for entry in groups:
            if entry[0] == group:
                entry[1].append(port)
                break
        else:
            groups.append((group, [port]))
    buses = []
    for i, (group, members) in enumerate(groups):
        name = ("Audio Input" if is_input else "Audio Output") if i == 0 else None
        buses.append((name, len(members), True, {"stereo": "L|R", "mono": "M"}.get(group)))
    if aux:
        buses.append((aux[0]["name"], len(aux), False, {1: "M", 2: "L|R"}.get(len(aux))))
    return buses


def expected_params(plugin):
    """(title, units, steps, min, max, default, flags) of each parameter a host
    shows, in the manifest's order, then the host-facing bypass."""
    params = []
    for p in plugin["parameters"]:
        low, high = plugin_facts.limits(p)
        kind = plugin_facts.kind(p)
        if "output" in p:
            flags = "readonly"
        elif kind == "choice":
            flags = "automatable|list"
        else:
            flags = "automatable"
        steps = int(high - low) if kind in ("toggle", "choice") else 0
        params.append((p["name"], p.get("unit", ""), steps, low, high, float(p["default"]), flags))
    params.append(("Bypass", "", 1, 0.0, 1.0, 0.0, "automatable|bypass"))
    return params


def expected_tail(plugin, settings, max_block):
    tail = plugin.get("tail")
    if tail == "none":
        return 0
    if isinstance(tail, dict):
        p = plugin["parameters"][plugin_facts.param_index(plugin, tail["param"])]
        samples = f32(plugin_facts.pin_values(plugin, settings)[p["pin"]]) * RATE
        return 0 if not samples > 0 else min(int(samples), 2**32 - 1)
    return max_block


def class_id_text(plugin):
    """The text of the plugin's VST3 class id, the same on every system: the
    framework's words 'DPF ' and 'clas' as Windows reads them, then the
    plugin's unique id and zeros."""
    tail = bytes(reversed(plugin["unique_id"].encode("ascii")))
    return "445046206173636C" + tail.hex().upper() + "00000000"


def title_of(plugin, symbol):
    if symbol == "bypass":
        return "Bypass"
    return plugin["parameters"][plugin_facts.param_index(plugin, symbol)]["name"]


# ---- the host's listing -----------------------------------------------------

QUOTED = r'"((?:[^"\\]|\\.)*)"'


def unquote(text):
    return re.sub(r"\\(x[0-9a-f]{2}|.)",
                  lambda m: chr(int(m.group(1)[1:], 16)) if len(m.group(1)) == 3 else m.group(1),
                  text)


def run_host(host, args, what):
    run = subprocess.run(host + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, errors="replace")
    out = run.stdout.replace("\r\n", "\n")
    if run.returncode != 0:
        fail(f"the host failed ({run.returncode}) {what}: {' '.join(host + args)}\n"
             f"{out}{run.stderr}")
    return out


def check_info(slug, plugin_path, host):
    plugin = plugin_facts.plugin_by_slug(plugin_facts.load(MANIFEST), slug)
    lines = run_host(host, ["info", plugin_path], "listing the plugin").splitlines()
    problems = []
    classes = [line for line in lines if line.startswith("class ")]
    want_cid = class_id_text(plugin)
    if len(classes) != 1 or not classes[0].endswith(f" cid {want_cid}"):
        problems.append(f"the class line is {classes}, not one with the class id {want_cid}")
    # The bundle's module info names the same id; a Linux bundle names the id
    # its builds had before as the one it replaces.
    bundle = plugin_path
    if not os.path.isdir(bundle):  # the library, BUNDLE/Contents/ARCH/FILE
        bundle = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(plugin_path))))
    info = os.path.join(bundle, "Contents", "Resources", "moduleinfo.json")
    if not bundle.endswith(".vst3"):
        problems.append(f"{plugin_path} lies in no bundle")
    else:
        try:
            with open(info) as f:
                module = json.load(f)
        except (OSError, ValueError) as e:
            problems.append(f"{info}: {e}")
            module = {}
        cids = [c.get("CID") for c in module.get("Classes", [])]
        if module and cids != [want_cid]:
            problems.append(f"moduleinfo.json names the classes {cids}, not [{want_cid}]")
        linux = any(d.endswith("-linux") for d in os.listdir(os.path.join(bundle, "Contents")))
        old = "2046504473616C63" + want_cid[16:]
        want_compat = [{"New": want_cid, "Old": [old]}] if linux else []
        if module and module.get("Compatibility", []) != want_compat:
            problems.append(f"moduleinfo.json's Compatibility is {module.get('Compatibility')}, "
                            f"not {want_compat}")
    heads = [line for line in lines if line.startswith("plugin ")]
    if len(heads) != 1:
        fail(f"{len(heads)} audio classes listed, not 1:\n" + "\n".join(lines))
    head = re.match(r"plugin " + QUOTED + r" audio-in=(\d+) audio-out=(\d+) event-in=(\d+) "
                    r"event-out=(\d+) params=(\d+) latency=(\d+) tail=(\d+) ", heads[0])
    if not head:
        fail(f"cannot read the line: {heads[0]}")
    if unquote(head.group(1)) != plugin["name"]:
        problems.append(f"name {head.group(1)!r}, not {plugin['name']!r}")
    if head.group(4, 5) != ("0", "0"):
        problems.append(f"event buses in={head.group(4)} out={head.group(5)}, not none")
    if head.group(7) != "0":
        problems.append(f"latency {head.group(7)}, not 0")
    want_tail = expected_tail(plugin, {}, 1024)
    if int(head.group(8)) != want_tail:
        problems.append(f"tail {head.group(8)} after setup (1024, 44100 Hz), not {want_tail}")
    more = next((line for line in lines if line.startswith("  subcategories ")), "")
    got = re.match(r"  subcategories " + QUOTED, more)
    want = plugin["vst3_categories"]
    if not got or not (unquote(got.group(1)) + "|").startswith(want + "|"):
        problems.append(f"subcategories line {more!r}, not of {want!r}")

    for side, ports in (("audio-in", vst3_ports(plugin, "inputs")),
                        ("audio-out", vst3_ports(plugin, "outputs"))):
        got = []
        for line in lines:
            m = re.match(r"  " + side + r" \d+ " + QUOTED + r" channels=(\d+) (main|aux) "
                         r"flags=(\S+) arrangement=(\S+)$", line)
            if m:
                got.append((unquote(m.group(1)), int(m.group(2)), m.group(3) == "main",
                            m.group(5)))
        want = expected_buses(ports, side == "audio-in")
        if len(got) != len(want):
            problems.append(f"{len(got)} {side} buses, not {len(want)}: {got}")
            continue
        for i, ((name, channels, main, arrangement), (w_name, w_channels, w_main, w_arr)) in \
                enumerate(zip(got, want)):
            kind = lambda m: "main" if m else "aux"  # noqa: E731
            if (channels, main) != (w_channels, w_main):
                problems.append(f"{side} {i}: {channels} channels, {kind(main)}; "
                                f"not {w_channels}, {kind(w_main)}")
            if w_name is not None and name != w_name:
                problems.append(f"{side} {i} is named {name!r}, not {w_name!r}")
            if w_arr is not None and arrangement != w_arr:
                problems.append(f"{side} {i} has the arrangement {arrangement}, not {w_arr}")

    shown, hidden = [], []
    for line in lines:
        m = re.match(r"  param (\d+) " + QUOTED + r" units=" + QUOTED +
                     r" steps=(\d+) default=(\S+) min=(\S+) max=(\S+) flags=(\S+)$", line)
        if m:
            entry = (unquote(m.group(2)), unquote(m.group(3)), int(m.group(4)),
                     float(m.group(6)), float(m.group(7)), float(m.group(5)), m.group(8))
            (hidden if "hidden" in m.group(8).split("|") else shown).append(entry)
    if int(head.group(6)) != len(shown) + len(hidden):
        problems.append(f"the count says {head.group(6)} parameters; "
                        f"{len(shown) + len(hidden)} are listed")
    # DPF's own: a hidden program parameter when the plugin has presets.
    want_hidden = [("Current Program", "program-change")] if plugin.get("presets") else []
    got_hidden = [(h[0], "program-change" if "program-change" in h[6] else h[6])
                  for h in hidden]
    if got_hidden != want_hidden:
        problems.append(f"hidden parameters {got_hidden}, not {want_hidden}")
    want_params = expected_params(plugin)
    if len(shown) != len(want_params):
        problems.append(f"{len(shown)} parameters shown, not {len(want_params)}: "
                        f"{[p[0] for p in shown]}")
    for got, want in zip(shown, want_params):
        title, units, steps, low, high, default, flags = got
        if (title, units, steps, flags) != (want[0], want[1], want[2], want[6]) or \
                (f32(low), f32(high)) != (f32(want[3]), f32(want[4])):
            problems.append(f"parameter {got}, not {want}")
        # The default travels as a normalized value, worked out in double
        # precision both ways: it comes back as it is.
        elif f32(default) != f32(want[5]):
            problems.append(f"parameter {title}: default {default!r}, not {want[5]!r}")
    if problems:
        fail("\n".join([f"{slug}:"] + problems + ["--- the listing:"] + lines))
    print(f"{slug}: class id {want_cid}, {len(shown)} parameters and the buses as the manifest "
          "says")


# ---- renders ----------------------------------------------------------------

def read_words(path):
    """(channels, samples as 32-bit words, interleaved) of a 32-bit float WAV."""
    try:
        wave = wav_file.read(path)
    except wav_file.WavError as e:
        fail(f"{path}: {e}")
    if wave.channels is None or wave.data is None:
        fail(f"{path}: no fmt or data chunk")
    return wave.channels, wave.words()


def write_wav(path, channels):
    wav_file.write(path, channels, RATE, fact=False)


def first_difference(a, b, channels, start=0, end=None):
    """The first frame in [start, end) at which a and b differ, or None."""
    stop = min(len(a), len(b)) if end is None else min(len(a), len(b), end * channels)
    for i in range(start * channels, stop):
        if a[i] != b[i]:
            return i // channels
    return None


def frame_differs(a, b, channels, frame):
    return a[frame * channels:(frame + 1) * channels] != b[frame * channels:(frame + 1) * channels]


class Session:
    def __init__(self, work, slug, plugin_path, vexhost, pack, host):
        self.plugin = plugin_facts.plugin_by_slug(plugin_facts.load(MANIFEST), slug)
        self.slug, self.plugin_path, self.host = slug, plugin_path, host
        self.vexhost, self.pack = vexhost, pack
        if os.path.isdir(work):
            shutil.rmtree(work)
        os.makedirs(work)
        os.chdir(work)
        subprocess.run([sys.executable, os.path.join(ROOT, "tests", "lv2", "make_signals.py"),
                        "."], check=True)
        self.input = "mono.wav" if len(self.plugin["inputs"]) == 1 else "stereo.wav"
        self.references = {}

    def options(self, settings):
        out = []
        for symbol, value in settings.items():
            out += ["--set", f"{title_of(self.plugin, symbol)}={value}"]
        return out

    def render(self, out, options, source=None):
        """Renders through the host; gives what it printed."""
        return run_host(self.host, ["render", self.plugin_path, source or self.input, out] +
                        options, f"rendering {out}")

    def reference(self, settings, source=None):
        key = (tuple(sorted(settings.items())), source)
        if key not in self.references:
            out = f"ref{len(self.references)}.wav"
            args = [f"{s}={v}" for s, v in settings.items()]
            subprocess.run([sys.executable, os.path.join(ROOT, "tools", "plugin_reference.py"),
                            self.vexhost, self.pack, self.slug, source or self.input, out] + args,
                           check=True)
            self.references[key] = out
        return self.references[key]

    def compare(self, got, reference, what=""):
        run = subprocess.run([sys.executable, os.path.join(ROOT, "tests", "lv2", "compare_wav.py"),
                              got, reference], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True)
        if run.returncode != 0:
            fail(f"{got} is not the reference{what}: {run.stdout.strip()}")
        print(f"{got}{what}: {run.stdout.strip()}")


def parse_settings(items):
    settings, changes, options, extra = {}, [], [], []
    it = iter(items)
    for item in it:
        if item in ("--split", "--block"):
            options += [item, next(it)]
        elif item.startswith("--"):
            extra.append(item)
        elif item.startswith(("out:", "meter:")):
            extra.append(item)
        elif re.match(r"^\d+:", item):
            frame, _, setting = item.partition(":")
            symbol, _, value = setting.partition("=")
            changes.append((int(frame), symbol, value))
        else:
            symbol, sep, value = item.partition("=")
            if not sep:
                fail(f"not SYMBOL=VALUE: {item}")
            settings[symbol] = value
    return settings, changes, options, extra


def tail_of(printed):
    m = re.search(r"^tail (\d+)$", printed, re.M)
    if not m:
        fail(f"the host reported no tail:\n{printed}")
    return int(m.group(1))


def shown_params(printed):
    shown = {}
    for line in printed.splitlines():
        if line.startswith("param ") and " = " in line:
            title, _, value = line[len("param "):].rpartition(" = ")
            shown[title] = float(value)
    return shown


def check_meter(s, shown, title, want):
    """An output parameter as the host shows it, against a plain value."""
    p = next((p for p in s.plugin["parameters"] if p["name"] == title and "output" in p), None)
    if p is None:
        fail(f"{s.slug} has no output parameter {title}")
    if title not in shown:
        fail(f"the host did not report {title}")
    slack = (float(p["max"]) - float(p["min"])) * 2.0**-23
    if abs(shown[title] - want) > slack:
        fail(f"{title} shows {shown[title]!r}, not {want!r} (within {slack:.3g})")
    print(f"param {title} = {shown[title]!r} ({want!r})")


def host_flags(extra):
    return [item for item in extra if item == "--single-precision"]


def mode_ref(s, settings, extra):
    printed = s.render("vst3.wav", s.options(settings) + host_flags(extra))
    reference = s.reference(settings)
    s.compare("vst3.wav", reference)
    for item in extra:
        if item.startswith("meter:"):
            title, _, channel = item[len("meter:"):].rpartition("=")
            channels, words = read_words(reference)
            last = f32(struct.unpack("<f", struct.pack("<I", words[len(words) - channels
                                                                  + int(channel) - 1]))[0])
            p = next((p for p in s.plugin["parameters"] if p["name"] == title), {})
            want = min(max(last, float(p.get("min", last))), float(p.get("max", last)))
            check_meter(s, shown_params(printed), title, want)
            continue
        if not item.startswith("out:"):
            continue
        title, _, value = item[len("out:"):].rpartition("=")
        line = f"param {title} = {value}"
        if line not in printed.splitlines():
            fail(f"the host did not report {title} = {value}:\n{printed}")
        print(line)


def mode_silent(s, settings, extra):
    channels = [[0.0] * RATE for _ in s.plugin["inputs"]]
    write_wav("silence.wav", channels)
    printed = s.render("silent.wav", s.options(settings), source="silence.wav")
    out_channels, words = read_words("silent.wav")
    loud = next((i for i, w in enumerate(words) if w & 0x7FFFFFFF), None)
    if loud is not None:
        fail(f"fed silence, output channel {loud % out_channels + 1} is not silent at frame "
             f"{loud // out_channels}")
    print(f"silent.wav: {out_channels} channels x {len(words) // out_channels} frames, all zero")
    for item in extra:
        title, _, value = item[len("out:"):].rpartition("=")
        check_meter(s, shown_params(printed), title, float(value))


def mode_split(s, settings):
    reference = s.reference(settings)
    for n in (1, 7, 64, 4096):
        s.render(f"split{n}.wav", s.options(settings) + ["--split", str(n)])
        s.compare(f"split{n}.wav", reference, f" (calls of {n} frames)")


def mode_state(s, settings):
    s.render("saved.wav", s.options(settings) + ["--save-state", "state.bin"])
    s.compare("saved.wav", s.reference(settings))
    s.render("loaded.wav", ["--load-state", "state.bin"])
    channels, saved = read_words("saved.wav")
    _, loaded = read_words("loaded.wav")
    frame = first_difference(saved, loaded, channels)
    if frame is not None or len(saved) != len(loaded):
        fail(f"the loaded state does not give the saved one's output (frame {frame})")
    print("the loaded state gives the same output")


def mode_splice(s, settings, changes, options):
    changes = sorted(changes, key=lambda c: c[0])
    host_options = s.options(settings) + options
    for frame, symbol, value in changes:
        host_options += ["--at", f"{frame}:{title_of(s.plugin, symbol)}={value}"]
    s.render("changed.wav", host_options)
    channels, got = read_words("changed.wav")
    # The pieces: from each change to the next, the settings then in effect.
    bounds = [0] + [c[0] for c in changes] + [len(got) // channels]
    current = dict(settings)
    pieces = [dict(current)]
    for _, symbol, value in changes:
        current[symbol] = value
        pieces.append(dict(current))
    for k, piece in enumerate(pieces):
        _, want = read_words(s.reference(piece))
        start, end = bounds[k], bounds[k + 1]
        frame = first_difference(got, want, channels, start, end)
        if frame is not None:
            fail(f"at frame {frame} the output is not that of {piece} (in effect from frame "
                 f"{start} to {end})")
        if k > 0:
            _, before = read_words(s.reference(pieces[k - 1]))
            if not frame_differs(want, before, channels, start):
                fail(f"the change at frame {start} changes nothing there: pick another case")
    print("each change lands at its frame: " + ", ".join(str(c[0]) for c in changes))


def mode_onset(s, settings, changes):
    if len(changes) != 1:
        fail("onset takes one FRAME:SYMBOL=VALUE")
    frame, symbol, value = changes[0]
    s.render("base.wav", s.options(settings))
    s.compare("base.wav", s.reference(settings))
    s.render("changed.wav", s.options(settings) +
             ["--at", f"{frame}:{title_of(s.plugin, symbol)}={value}"])
    channels, base = read_words("base.wav")
    _, changed = read_words("changed.wav")
    early = first_difference(base, changed, channels)
    if early is None or early < frame:
        fail(f"the output changed at frame {early}, not at the change at frame {frame}")
    if early != frame:
        fail(f"at frame {frame}, where the change is, the output is still the old one "
             f"(it first differs at frame {early})")
    print(f"the change lands at frame {frame}")


def mode_tail(s, settings, options, extra):
    values = dict(zip(options[::2], options[1::2]))
    max_block = max(int(values.get("--block", BLOCK)), int(values.get("--split", 0)))
    want = expected_tail(s.plugin, {k: float(v) for k, v in settings.items()}, max_block)
    if "--via-state" in extra:
        s.render("saved.wav", s.options(settings) + ["--save-state", "state.bin"])
        printed = s.render("loaded.wav", options + ["--load-state", "state.bin"])
        how = "an instance given the state of one with"
    else:
        printed = s.render("vst3.wav", s.options(settings) + options + host_flags(extra))
        how = "an instance with"
    got = tail_of(printed)
    if got != want:
        fail(f"{how} {settings or 'the defaults'} {' '.join(options)} reports a tail of {got} "
             f"samples, not {want}")
    print(f"{how} {settings or 'the defaults'} {' '.join(options)}: a tail of {got} samples")


def mode_silence(s, settings):
    # Silence, two bursts, silence: calls of silence before, between and after.
    frames = RATE
    channels = [[0.0] * frames for _ in s.plugin["inputs"]]
    for start, end in ((10000, 12000), (30000, 30100)):
        for i in range(start, end):
            x = f32(0.5 * math.sin(0.05 * i))
            for c, channel in enumerate(channels):
                channel[i] = x if c % 2 == 0 else -x
    write_wav("gaps.wav", channels)
    printed = s.render("silence.wav", s.options(settings) + ["--silent-input"], source="gaps.wav")
    s.compare("silence.wav", s.reference(settings, source="gaps.wav"))
    in_channels, ins = read_words("gaps.wav")
    out_channels, outs = read_words("silence.wav")
    buses = expected_buses(vst3_ports(s.plugin, "outputs"), False)
    calls = (frames + BLOCK - 1) // BLOCK
    first = 0
    for b, (_, width, _, _) in enumerate(buses):
        want = 0
        for call in range(calls):
            start, end = call * BLOCK, min(frames, (call + 1) * BLOCK)
            quiet_in = all(ins[i] & 0x7FFFFFFF == 0
                           for i in range(start * in_channels, end * in_channels))
            quiet_out = all(outs[f * out_channels + c] & 0x7FFFFFFF == 0
                            for f in range(start, end) for c in range(first, first + width))
            want += quiet_in and quiet_out
        line = f"silent output bus {b}: {want} of {calls} calls"
        if line not in printed.splitlines():
            fail(f"wanted '{line}'; the host said:\n{printed}")
        print(line)
        first += width


def mode_preset(s, settings, other):
    reference = s.reference(settings)
    builds = [("this build", s.host, s.plugin_path)]
    if other:
        builds.append(("the other build", [other["host"]], other["plugin"]))
    for saver, save_host, save_plugin in builds:
        run_host(save_host, ["render", save_plugin, s.input, "saved.wav", "--save-preset",
                             "saved.vstpreset"] + s.options(settings), "saving a preset")
        for loader, load_host, load_plugin in builds:
            out = f"loaded-{len(loader)}-{len(saver)}.wav"
            run_host(load_host, ["render", load_plugin, s.input, out, "--load-preset",
                                 "saved.vstpreset"], "loading the preset")
            s.compare(out, reference, f" (a preset saved by {saver}, loaded by {loader})")


def mode_texts(s, args):
    title, plain, shown, typed = args[0], args[1], args[2], args[3:]
    printed = run_host(s.host, ["texts", s.plugin_path, title] + typed, "reading texts")
    lines = printed.splitlines()
    if len(lines) != len(typed):
        fail(f"the host printed {len(lines)} lines for {len(typed)} texts:\n{printed}")
    value, _, position = plain.partition("@")
    for text, line in zip(typed, lines):
        want = f"{text!r} -> refused" if plain == "refused" else f"{text!r} -> {value} {shown!r}"
        got = line
        if position:
            want += f" at {position}"
        elif " at " in got:
            got = got[:got.rindex(" at ")]
        if got != want:
            fail(f"{title}: typed {text!r} gives {got!r}, not {want!r}")
        print(got)


def main():
    args = sys.argv[1:]
    if "--" not in args:
        fail(__doc__)
    cut = args.index("--")
    args, host = args[:cut], args[cut + 1:]
    if not host:
        fail(__doc__)
    if len(args) == 3 and args[0] == "info":
        check_info(args[1], args[2], host)
        return
    if len(args) < 6:
        fail(__doc__)
    mode, work, slug, plugin_path, vexhost, pack = args[:6]
    for path in (vexhost, pack):
        if not os.path.isfile(path):
            print(f"skipped: {path} is missing (the reference needs a Linux build)")
            sys.exit(77)
    plugin_path, vexhost, pack = (os.path.abspath(p) for p in (plugin_path, vexhost, pack))
    host = host[:-1] + [os.path.abspath(host[-1])]
    rest = args[6:]
    if mode == "texts":
        s = Session(work, slug, plugin_path, vexhost, pack, host)
        mode_texts(s, rest)
        return
    other = {}
    for key in ("--other-plugin", "--other-host"):
        if key in rest:
            at = rest.index(key)
            other[key[len("--other-"):]] = os.path.abspath(rest[at + 1])
            del rest[at:at + 2]
    if other and not all(os.path.exists(other[k]) for k in ("plugin", "host")):
        print(f"skipped: the other build's {other} is missing")
        sys.exit(77)
    settings, changes, options, extra = parse_settings(rest)
    s = Session(work, slug, plugin_path, vexhost, pack, host)
    if mode == "ref":
        mode_ref(s, settings, extra)
    elif mode == "split":
        mode_split(s, settings)
    elif mode == "state":
        mode_state(s, settings)
    elif mode == "splice":
        mode_splice(s, settings, changes, options)
    elif mode == "onset":
        mode_onset(s, settings, changes)
    elif mode == "tail":
        mode_tail(s, settings, options, extra)
    elif mode == "silence":
        mode_silence(s, settings)
    elif mode == "silent":
        mode_silent(s, settings, extra)
    elif mode == "preset":
        mode_preset(s, settings, other)
    else:
        fail(f"unknown mode {mode}\n{__doc__}")


main()

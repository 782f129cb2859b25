#!/usr/bin/env python3
"""Checks what `vexlow_clap_host info` lists for one plugin against the manifest:

    check_info.py [--port-types] MANIFEST SLUG PLUGIN_ID VENDOR -- COMMAND...

COMMAND is the host's info command line (with the emulator first on a cross
build). The file must hold exactly the one plugin, with the manifest's name
and features; its audio ports are the manifest's ports as DPF groups them
(consecutive ports of one group make one port, an aux port one of its own,
the first port of a side is the main one); its parameters are the
manifest's, in its order, so their ids (their index) stay the ones saved
automation refers to, each with its range, default and flags (a control on
a logarithmic taper moves by its position: 0 to 1, the default's position),
then the host-facing bypass; each default's text in its unit; the
manifest's presets, in its order. With --port-types, only the ports' types are checked:
a port of the manifest's stereo group is a CLAP stereo port, one of its
mono group a mono port, so that a host lays out their channels.
"""
import math
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools"))
import manifest as pack_manifest  # noqa: E402
import plugin_facts  # noqa: E402


def plugins_of(manifest_path):
    """The manifest's plugin rows, in their listed order (tools/plugin_facts.py)."""
    return plugin_facts.plugins(plugin_facts.load(manifest_path))


def clap_ports(plugin, side):
    """The ports of a side that the CLAP plugin has (a port's "formats")."""
    return plugin_facts.ports(plugin, side, "clap")


def expected_ports(ports):
    """(channels, main, name, type) of each CLAP port the manifest's ports make."""
    buses = []
    last = None
    for port in ports:
        if "group" in port:
            key = ("group", port["group"])
        else:
            key = ("aux",) if port.get("aux") else ("plain",)
        if buses and key == last:
            buses[-1][0] += 1
        else:
            kind = port.get("group") if port.get("group") in ("mono", "stereo") else None
            buses.append([1, not buses, port["name"], kind])
        last = key
    return [tuple(b) for b in buses]


def position(p, plain):
    """Where plain lies on p's logarithmic taper (plugins/value_text.cpp)."""
    offset = plugin_facts.taper_of(p)
    return math.log1p((plain - p["min"]) / offset) / math.log1p((p["max"] - p["min"]) / offset)


def expected_params(plugin):
    """(name, min, max, default, flags) of each parameter, in id order."""
    params = []
    for p in plugin["parameters"]:
        if p.get("taper") == "log":
            params.append((p["name"], 0.0, 1.0, position(p, p["default"]), "automatable"))
            continue
        low, high = pack_manifest.limits(p)
        if "output" in p:
            flags = "readonly"
        elif pack_manifest.kind(p) in ("toggle", "choice"):
            flags = "stepped|automatable"
        else:
            flags = "automatable"
        params.append((p["name"], float(low), float(high), float(p["default"]), flags))
    params.append(("Bypass", 0.0, 1.0, 0.0, "stepped|bypass|automatable"))
    return params


QUOTED = r'"((?:[^"\\]|\\.)*)"'


def check_types(plugin, lines, problems):
    for side, ports in (("audio-in", clap_ports(plugin, "inputs")),
                        ("audio-out", clap_ports(plugin, "outputs"))):
        got = [m.group(1) for m in (re.match(r"  " + side + r" \d+ .* type=(\S+) ", line)
                                     for line in lines) if m]
        want = [kind for *_, kind in expected_ports(ports)]
        if len(got) != len(want):
            problems.append(f"{len(got)} {side} ports, not {len(want)}")
            continue
        for i, (kind, want_kind) in enumerate(zip(got, want)):
            if want_kind and kind != want_kind:
                problems.append(f"{side} {i} is of type {kind}, not {want_kind}")


def unquote(text):
    return re.sub(r"\\(x[0-9a-f]{2}|.)",
                  lambda m: chr(int(m.group(1)[1:], 16)) if len(m.group(1)) == 3 else m.group(1),
                  text)


def main():
    args = sys.argv[1:]
    types_only = bool(args) and args[0] == "--port-types"
    if types_only:
        args = args[1:]
    if len(args) < 6 or args[4] != "--":
        sys.exit(__doc__)
    manifest, slug, plugin_id, vendor = args[:4]
    command = args[5:]
    plugin = next(p for p in plugins_of(manifest) if p["slug"] == slug)
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        sys.exit(f"the host failed ({run.returncode}):\n{run.stderr}")
    lines = run.stdout.replace("\r\n", "\n").splitlines()
    problems = []
    if types_only:
        check_types(plugin, lines, problems)
        if problems:
            sys.exit("\n".join([f"{slug}:"] + problems))
        print(f"{slug}: the ports' types are the manifest's groups")
        return

    heads = [line for line in lines if line.startswith("plugin ")]
    if len(heads) != 1:
        sys.exit(f"{len(heads)} plugins listed, not 1:\n{run.stdout}")
    head = re.match(r"plugin (\S+) " + QUOTED + r" audio-in=(\d+) audio-out=(\d+) "
                    r"note-in=(\d+) note-out=(\d+) params=(\d+) ", heads[0])
    if not head:
        sys.exit(f"cannot read the line: {heads[0]}")
    if head.group(1) != plugin_id:
        problems.append(f"id {head.group(1)}, not {plugin_id}")
    if unquote(head.group(2)) != plugin["name"]:
        problems.append(f"name {head.group(2)}, not {plugin['name']!r}")
    if head.group(5, 6) != ("0", "0"):
        problems.append(f"note ports in={head.group(5)} out={head.group(6)}, not none")

    features = next((line.split()[1:] for line in lines if line.startswith("  features ")), [])
    if features != plugin["clap_features"]:
        problems.append(f"features {features}, not {plugin['clap_features']}")
    vendor_line = next((line for line in lines if line.startswith("  vendor ")), "")
    got_vendor = re.match(r"  vendor " + QUOTED, vendor_line)
    if not got_vendor or unquote(got_vendor.group(1)) != vendor:
        problems.append(f"vendor line {vendor_line!r}, not vendor {vendor!r}")

    for side, ports in (("audio-in", clap_ports(plugin, "inputs")),
                        ("audio-out", clap_ports(plugin, "outputs"))):
        got = []
        for line in lines:
            m = re.match(r"  " + side + r" \d+ " + QUOTED + r" channels=(\d+) (main|aux) ", line)
            if m:
                got.append((int(m.group(2)), m.group(3) == "main", unquote(m.group(1))))
        want = expected_ports(ports)
        if len(got) != len(want):
            problems.append(f"{len(got)} {side} ports, not {len(want)}: {got}")
            continue
        for i, ((channels, main, name), (want_channels, want_main, want_name, _)) in enumerate(
                zip(got, want)):
            if channels != want_channels or main != want_main:
                problems.append(f"{side} {i}: {channels} channels, "
                                f"{'main' if main else 'aux'}; not {want_channels}, "
                                f"{'main' if want_main else 'aux'}")
            # DPF names a side's main port itself; any other carries its own name.
            if not want_main and name != want_name:
                problems.append(f"{side} {i} is named {name!r}, not {want_name!r}")

    got_params = []
    texts = []
    for line in lines:
        m = re.match(r"  param (\d+) " + QUOTED + r" module=" + QUOTED +
                     r" min=(\S+) max=(\S+) default=(\S+) flags=(\S+) text=" + QUOTED + "$",
                     line)
        if m:
            got_params.append((int(m.group(1)), unquote(m.group(2)), float(m.group(4)),
                               float(m.group(5)), float(m.group(6)), m.group(7)))
            texts.append(unquote(m.group(8)))
    # A default's text is a number with the parameter's unit, a switch's on or
    # off, a choice's name.
    for p, text in zip(plugin["parameters"], texts):
        if pack_manifest.kind(p) == "toggle":
            want = "On" if p["default"] else "Off"
            if text != want:
                problems.append(f"{p['name']}: the default's text is {text!r}, not {want!r}")
        elif pack_manifest.kind(p) == "choice":
            if text != p["choices"][int(p["default"])]:
                problems.append(f"{p['name']}: the default's text is {text!r}")
        elif not re.fullmatch(r"-?[0-9]+(\.[0-9]+)?" + (" " + re.escape(p["unit"])
                                                        if p.get("unit") else ""), text):
            problems.append(f"{p['name']}: the default's text is {text!r}, not a number"
                            + (f" in {p['unit']}" if p.get("unit") else ""))
    presets = [unquote(m.group(1)) for m in (re.match(r"  preset " + QUOTED + " key=", line)
                                             for line in lines) if m]
    want_presets = [preset["name"] for preset in plugin.get("presets", [])]
    if presets != want_presets:
        problems.append(f"presets {presets}, not {want_presets}")
    want_params = expected_params(plugin)
    if int(head.group(7)) != len(got_params):
        problems.append(f"the count says {head.group(7)} parameters; {len(got_params)} are listed")
    if len(got_params) != len(want_params):
        problems.append(f"{len(got_params)} parameters, not {len(want_params)}: "
                        f"{[p[1] for p in got_params]}")
    for index, (got, want) in enumerate(zip(got_params, want_params)):
        if got[0] != index:
            problems.append(f"parameter {index} ({got[1]}) has the id {got[0]}")
        # A position may be a last bit away from this one, worked out here.
        close = got[1:3] == want[0:2] and got[5] == want[4] and all(
            math.isclose(a, b, rel_tol=1e-13, abs_tol=1e-15) for a, b in zip(got[2:5], want[1:4]))
        if not close:
            problems.append(f"parameter {index}: {got[1:]}, not {want}")

    if problems:
        sys.exit("\n".join([f"{slug}:"] + problems + ["--- the listing:", run.stdout]))
    print(f"{slug}: {len(got_params)} parameters, ports as the manifest says")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs one of the formats' own checkers on one plugin and judges what it says.

    check_validator.py vst3 [--ascii] BUNDLE -- COMMAND...
        COMMAND is Steinberg's validator (with the emulator first on a cross
        build) and its arguments, with {plugin} where the bundle goes. The
        case fails when the validator exits non-zero, marks any test failed,
        reports an error, or does not reach its result line.
    check_validator.py clap [--ascii] MANIFEST SLUG PLUGIN_ID VENDOR VERSION FILE -- COMMAND...
        COMMAND is clap-info (with the emulator first), with {plugin} where
        the CLAP file goes and {report} where it writes its report (its -o
        option). The report must parse and list the one plugin with the
        manifest's descriptor facts, audio ports and parameters, as
        tests/plugins/own/check_info.py reads them from the manifest.

--ascii: the checker takes its arguments in the ANSI code page (the Windows
ones do), so a plugin whose path holds other letters is given by a link to
it in a folder of ASCII letters.

Both checkers write their own report to standard output (clap-info into its
file); what the plugin prints goes to standard error. So any line on standard
error fails the case, and so does any line on standard output of clap-info,
whose report is in its file: a plugin that talks in a host's process talks to
every user of that host. The lines of cmake/wine-run, the runner of a Windows
build's programs, are its own and are left out.
"""
import collections
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

RUNNER_LINE = re.compile(r"^wine-run: ")


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    def lines(data):
        return data.decode("utf-8", "replace").replace("\r\n", "\n").splitlines()
    return done.returncode, lines(done.stdout), lines(done.stderr)


class Place:
    """A scratch folder of ASCII letters for the report, where --ascii puts a
    link to the plugin too; {plugin} and {report} in a command name them."""

    def __init__(self, plugin, ascii_only):
        self.folder = tempfile.mkdtemp(prefix="vexlow-validators-")
        if not self.folder.isascii():
            shutil.rmtree(self.folder)
            self.folder = tempfile.mkdtemp(prefix="vexlow-validators-", dir="/tmp")
        self.plugin = os.path.abspath(plugin)
        if ascii_only and not self.plugin.isascii():
            link = os.path.join(self.folder, os.path.basename(self.plugin))
            os.symlink(self.plugin, link)
            self.plugin = link
        self.report = os.path.join(self.folder, "report.json")

    def command(self, words):
        return [w.replace("{plugin}", self.plugin).replace("{report}", self.report)
                for w in words]

    def __enter__(self):
        return self

    def __exit__(self, *_):
        shutil.rmtree(self.folder, ignore_errors=True)


def plugin_lines(lines):
    """The lines of a stream that are not the runner's."""
    return [line for line in lines if not RUNNER_LINE.match(line)]


def summarise(what, lines, problems, shown=12):
    """One problem for a stream that should be silent: how many lines, and the
    distinct ones with their counts (a plugin that prints in its process call
    prints the same line thousands of times)."""
    if not lines:
        return
    counts = collections.Counter(lines)
    problems.append(f"{len(lines)} lines on {what} ({len(counts)} distinct), "
                    f"most frequent first:")
    for line, count in counts.most_common(shown):
        shown_line = re.sub(r"[\x00-\x1f\x7f]", lambda m: f"\\x{ord(m.group()):02x}", line)
        problems.append(f"  {count:6d} x {shown_line}")
    if len(counts) > shown:
        problems.append(f"  ... and {len(counts) - shown} other lines")


def check_vst3(place, command):
    status, out, err = run(place.command(command))
    problems = []
    if status != 0:
        problems.append(f"the validator exited with status {status}")
    # A failed test is "[XXXXXXX Failed]" after the test's "[NAME]" line,
    # with its "ERROR:" lines between.
    test = None
    errors = []
    result = None
    for line in out:
        if line == "[XXXXXXX Failed]":
            problems.append(f"failed: [{test}]" + "".join(f"\n    {e}" for e in errors))
            errors = []
        elif line == "[Succeeded]":
            if errors:
                problems.append(f"passed with errors: [{test}]" +
                                "".join(f"\n    {e}" for e in errors))
            errors = []
        elif re.match(r"^\[.*\]$", line):
            test = line[1:-1]
            errors = []
        elif line.startswith("ERROR:"):
            if test is None:
                problems.append(line)
            else:
                errors.append(line)
        m = re.match(r"^Result: (\d+) tests passed, (\d+) tests failed$", line)
        if m:
            result = (int(m.group(1)), int(m.group(2)))
    for e in errors:  # errors after the last test's verdict
        problems.append(f"after [{test}]: {e}")
    if result is None:
        problems.append("the validator did not reach its result line")
        problems.extend(["--- its output ends:"] + out[-15:])
    elif result[1] != 0 or result[0] == 0:
        problems.append(f"result: {result[0]} tests passed, {result[1]} tests failed")
    summarise("standard error (the plugin's)", plugin_lines(err), problems)
    return problems, (f"{result[0]} tests passed" if result else "")


def port_facts(ports):
    """(channels, main, name, type) of each port of clap-info's report."""
    return [(p.get("channel-count"), "CLAP_AUDIO_PORT_IS_MAIN" in p.get("flags", {}).get(
        "fields", []), p.get("name"), p.get("port-type")) for p in ports]


def check_clap(place, manifest, slug, plugin_id, vendor, version, command):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "own"))
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(manifest)), "..", "tools"))
    import check_info  # noqa: E402 (the manifest's expectations of a CLAP file)
    import plugin_facts  # noqa: E402

    plugin = next(p for p in check_info.plugins_of(manifest) if p["slug"] == slug)
    status, out, err = run(place.command(command))
    problems = []
    if status != 0:
        problems.append(f"clap-info exited with status {status}")
    summarise("standard output (clap-info writes its report to a file)", plugin_lines(out),
              problems)
    summarise("standard error (the plugin's, or clap-info's own when it fails)",
              plugin_lines(err), problems)
    try:
        with open(place.report, encoding="utf-8") as f:
            report = json.load(f)
    except (OSError, ValueError) as e:
        problems.append(f"no report to read: {e}")
        return problems, ""

    plugins = report.get("plugins", [])
    if report.get("plugin_count") != 1 or len(plugins) != 1:
        problems.append(f"plugin_count {report.get('plugin_count')} and {len(plugins)} "
                        f"plugins reported, not 1")
    if not plugins:
        return problems, ""
    got = plugins[0]
    descriptor = got.get("descriptor", {})
    for key, want in (("id", plugin_id), ("name", plugin["name"]), ("vendor", vendor),
                      ("features", plugin["clap_features"]), ("version", version)):
        if descriptor.get(key) != want:
            problems.append(f"descriptor {key} {descriptor.get(key)!r}, not {want!r}")
    extensions = got.get("extensions", {})

    audio = extensions.get("clap.audio-ports", {})
    if not audio.get("implemented"):
        problems.append("no clap.audio-ports extension")
    for side, key, ports in (("input", "input-ports", plugin["inputs"]),
                             ("output", "output-ports", plugin["outputs"])):
        listed = audio.get(key, [])
        if audio.get(f"{side}-port-count") != len(listed):
            problems.append(f"{side}-port-count {audio.get(f'{side}-port-count')}, "
                            f"{len(listed)} {side} ports listed")
        want = check_info.expected_ports(ports)
        have = port_facts(listed)
        if len(have) != len(want):
            problems.append(f"{len(have)} {side} ports, not {len(want)}: {have}")
            continue
        for i, ((channels, main, name, kind), (w_channels, w_main, w_name, w_kind)) in enumerate(
                zip(have, want)):
            if (channels, main) != (w_channels, w_main):
                problems.append(f"{side} port {i}: {channels} channels, "
                                f"{'main' if main else 'not main'}; not {w_channels}, "
                                f"{'main' if w_main else 'not main'}")
            # The framework names a side's main port itself.
            if not w_main and name != w_name:
                problems.append(f"{side} port {i} is named {name!r}, not {w_name!r}")
            if w_kind and kind != w_kind:
                problems.append(f"{side} port {i} is of type {kind!r}, not {w_kind!r}")

    notes = extensions.get("clap.note-ports", {})
    # (clap-info spells the key of a missing note-ports extension "implmeented")
    if notes.get("implemented") and (notes.get("input-port-count", 0) or
                                     notes.get("output-port-count", 0)):
        problems.append(f"note ports: {notes}")

    params = extensions.get("clap.params", {})
    if not params.get("implemented"):
        problems.append("no clap.params extension")
    listed = params.get("param-info", [])
    if params.get("param-count") != len(listed):
        problems.append(f"param-count {params.get('param-count')}, {len(listed)} listed")
    want = check_info.expected_params(plugin)
    symbols = [p["symbol"] for p in plugin["parameters"]]
    if len(listed) != len(want):
        problems.append(f"{len(listed)} parameters, not {len(want)}: "
                        f"{[p.get('name') for p in listed]}")
    flag_names = {"automatable": "auto"}
    for index, (p, (name, low, high, default, flags)) in enumerate(zip(listed, want)):
        values = p.get("values", {})
        # The plugin keeps its ranges as 32-bit floats; a control on a
        # logarithmic taper is given by its position, a double worked out in
        # the plugin, which may be a last bit away from the one worked out here.
        by_position = index < len(symbols) and plugin["parameters"][index].get("taper") == "log"
        want_values = {k: v if by_position else plugin_facts.f32(v) for k, v in
                       (("min", low), ("max", high), ("default", default), ("current", default))}
        if by_position:
            for k in ("default", "current"):
                got = values.get(k)
                if isinstance(got, (int, float)) and math.isclose(got, want_values[k],
                                                                  rel_tol=1e-13):
                    want_values[k] = got
        have = {"id": p.get("id"), "name": p.get("name"),
                "flags": sorted(p.get("flags", []))}
        expect = {"id": hex(index), "name": name,
                  "flags": sorted(flag_names.get(f, f) for f in flags.split("|"))}
        if index < len(symbols):
            have["module"] = p.get("module")
            expect["module"] = symbols[index]
        have.update({k: values.get(k) for k in want_values})
        expect.update(want_values)
        for key in expect:
            if have[key] != expect[key]:
                problems.append(f"parameter {index} ({p.get('name')}): {key} {have[key]!r}, "
                                f"not {expect[key]!r}")
    return problems, f"{len(listed)} parameters"


def main():
    args = sys.argv[1:]
    if "--" not in args:
        sys.exit(__doc__)
    split = args.index("--")
    head, command = args[:split], args[split + 1:]
    ascii_only = len(head) > 1 and head[1] == "--ascii"
    if ascii_only:
        del head[1]
    if head[:1] == ["vst3"] and len(head) == 2 and command:
        with Place(head[1], ascii_only) as place:
            shown = " ".join(place.command(command))
            problems, done = check_vst3(place, command)
    elif head[:1] == ["clap"] and len(head) == 7 and command:
        with Place(head[6], ascii_only) as place:
            shown = " ".join(place.command(command))
            problems, done = check_clap(place, *head[1:6], command)
    else:
        sys.exit(__doc__)
    if problems:
        sys.exit("\n".join([shown] + problems))
    print(f"{shown}: clean ({done})")


main()

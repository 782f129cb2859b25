#!/usr/bin/env python3
"""The manual shows each control's range and default as the plugin itself
shows them: for every number parameter of every plugin, the texts
tools/manual_plugins.py writes for its least, greatest and default value are
the texts the CLAP plugin gives for them (value_to_text), read through the
project's CLAP host.

    check_manual_values.py MANIFEST CLAP_DIR CLAP_ID -- HOST...
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import manual_plugins  # noqa: E402
import plugin_facts  # noqa: E402
from plugin_facts import kind, number  # noqa: E402


def main():
    args = sys.argv[1:]
    if len(args) < 5 or args[3] != "--":
        sys.exit(__doc__)
    manifest_path, clap_dir, clap_base, host = args[0], args[1], args[2], args[4:]
    failures = []
    for plugin in plugin_facts.plugins(plugin_facts.load(manifest_path)):
        wanted = {}
        for p in plugin["parameters"]:
            if kind(p) != "number":
                continue
            for value in (p["min"], p["max"], p["default"]):
                wanted[f"{p['name']}={number(value)}"] = manual_plugins.value_text(p, value)
        if not wanted:
            continue
        command = host + ["text", os.path.join(clap_dir, f"vexlow-{plugin['slug']}.clap"),
                          f"{clap_base}.{plugin_facts.clap_id(plugin)}"] + list(wanted)
        run = subprocess.run(command, capture_output=True, text=True)
        if run.returncode != 0:
            failures.append(f"{plugin['slug']}: the host failed ({run.returncode}):\n"
                            f"{run.stdout}{run.stderr}")
            continue
        lines = run.stdout.splitlines()
        for (typed, text), line in zip(wanted.items(), lines):
            name, value = typed.split("=", 1)
            if not line.endswith(f" -> \"{text}\"") or not line.startswith(f"{name} \"{value}\""):
                failures.append(f"{plugin['slug']}: the manual shows {name} {value} as "
                                f"\"{text}\", the plugin: {line}")
        if len(lines) != len(wanted):
            failures.append(f"{plugin['slug']}: {len(wanted)} values asked, {len(lines)} lines "
                            f"given:\n{run.stdout}")
    for failure in failures:
        print(failure, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

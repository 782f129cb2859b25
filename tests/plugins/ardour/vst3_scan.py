#!/usr/bin/env python3
"""Ardour's VST3 scanner on every VST3 bundle of the build:

    vst3_scan.py SOURCE_DIR BUILD_DIR WORK_DIR

For each plugin of the manifest, /usr/lib/ardour7/ardour-vst3-scanner must
load BUILD_DIR/plugins/vst3/vexlow-SLUG.vst3, print "Found Plugin: NAME" and
write its cache file (in a private XDG_CACHE_HOME under WORK_DIR), whose entry
must carry the plugin's name and its buses: the main input and output buses
as many channels as the manifest's ports that are not "aux", one aux output
bus per "aux" port, no aux inputs, no MIDI. This cache is what Ardour lists
VST3 plugins from when it runs without a GUI (render.py relies on it).
"""
import glob
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"


def plugins_of(manifest_path):
    """The manifest's plugin rows, in their listed order (tools/plugin_facts.py)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(manifest_path)), "..",
                                    "tools"))
    import plugin_facts  # noqa: E402

    return plugin_facts.plugins(plugin_facts.load(manifest_path))


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, build, work = sys.argv[1:]
    plugins = plugins_of(os.path.join(source, "pack", "manifest.json"))
    work = os.path.abspath(os.path.join(work, "vst3-scan"))
    shutil.rmtree(work, ignore_errors=True)
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), LD_LIBRARY_PATH="/usr/lib/ardour7")
    failures = []
    for plugin in plugins:
        slug, name = plugin["slug"], plugin["name"]
        bundle = os.path.join(os.path.abspath(build), "plugins", "vst3", f"vexlow-{slug}.vst3")
        caches = os.path.join(home, ".cache", "ardour7", "vst")
        shutil.rmtree(caches, ignore_errors=True)
        run = subprocess.run([SCANNER, bundle], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, env=env, stdin=subprocess.DEVNULL, timeout=120)
        print(f"--- {slug}\n{run.stdout.rstrip()}")
        if run.returncode != 0 or f"Found Plugin: {name}\n" not in run.stdout + "\n":
            failures.append(f"{slug}: the scanner did not find '{name}' (exit status {run.returncode})")
            continue
        files = glob.glob(os.path.join(caches, "*.v3i"))
        if len(files) != 1:
            failures.append(f"{slug}: {len(files)} cache files")
            continue
        root = ET.parse(files[0]).getroot()
        infos = root.findall("VST3Info")
        if len(infos) != 1:
            failures.append(f"{slug}: {len(infos)} plugins in the cache file")
            continue
        info = infos[0].attrib
        main_in = sum(1 for p in plugin["inputs"] if not p.get("aux"))
        main_out = sum(1 for p in plugin["outputs"] if not p.get("aux"))
        aux_out = len(plugin["outputs"]) - main_out
        expected = {"name": name, "n_inputs": str(main_in), "n_outputs": str(main_out),
                    "n_aux_inputs": "0", "n_aux_outputs": str(aux_out),
                    "n_midi_inputs": "0", "n_midi_outputs": "0"}
        for key, value in expected.items():
            if info.get(key) != value:
                failures.append(f"{slug}: {key} is '{info.get(key)}', expected '{value}'")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

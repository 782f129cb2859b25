#!/usr/bin/env python3
"""A VST3 preset picked in Ardour 7, run headless: the plugin must take it
without blocking Ardour, show its values, keep them in the session, and give
what the module gives at them, bit for bit, in Ardour's export:

    vst3_preset.py VEXHOST PACK BUILD_DIR SOURCE_DIR WORK_DIR KIND

KIND is "factory" (the limiter's factory preset "Drum bus, -6 dB", from its
program list) or "file" (a .vstpreset in the plugin's preset folder, saved by
the project's VST3 host, which Ardour loads as the plugin's state). The steps,
in WORK_DIR/vst3-preset-KIND with a HOME of its own: Ardour's VST3 scanner on
a copy of the bundle; a session with the plugin at its defaults
(session.lua, as render.py makes it); vst3_preset.lua loads the preset and
saves the session; ardour7-lua export.lua; tools/plugin_reference.py renders what the
plugin must give at the preset's values, and tests/lv2/compare_wav.py
compares. A step that does not end within render.STEP_SECONDS fails the check: for
vst3_preset.lua that is the freeze this check is for, and it is not run again.

Exit status 77 (a skip) when the bundle or the project's VST3 host is not built.
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import render  # noqa: E402  (the session, the signal and the comparison, as render.py has them)

SKIP = 77
SLUG = "limiter"
# KIND: (the preset's label in Ardour, the values it gives, by symbol)
PRESETS = {
    "factory": ("Drum bus, -6 dB", {"threshold": -6.0, "release": 30.0, "limit": 1}),
    "file": ("Vexlow check", {"threshold": -12.0, "release": 250.875, "limit": 1}),
}


# Each step as render.py runs it: once, its output in a log; a step that
# fails, or has not ended after render.STEP_SECONDS (a freeze), fails the check.
run = render.run


def main():
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    vexhost, pack, build, source, work, kind = sys.argv[1:]
    if kind not in PRESETS:
        sys.exit(f"unknown kind {kind}")
    label, values = PRESETS[kind]
    plugin = next(p for p in render.facts_of(os.path.join(source, "pack", "manifest.json"))[1]
                  if p["slug"] == SLUG)
    build = os.path.abspath(build)
    bundle = os.path.join(build, "plugins", "vst3", f"vexlow-{SLUG}.vst3")
    vst3_host = os.path.join(build, "tests", "plugins", "vst3host", "vexlow_vst3_host")
    if not os.path.isdir(bundle) or not os.path.isfile(vst3_host):
        print(f"skipped: {bundle} or {vst3_host} is not built")
        return SKIP

    dir = os.path.abspath(os.path.join(work, f"vst3-preset-{kind}"))
    shutil.rmtree(dir, ignore_errors=True)
    home = os.path.join(dir, "home")
    os.makedirs(os.path.join(dir, "lv2"))
    env = {k: v for k, v in os.environ.items()
           if k not in ("LV2_PATH", "VST3_PATH", "LADSPA_PATH", "ARDOUR_BACKEND_PATH")}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_DATA_HOME=os.path.join(home, ".local"), LV2_PATH=os.path.join(dir, "lv2"))
    # Ardour as render.py runs it: without its AVX-512 routines, exporting
    # through export.lua with the check's export preset.
    fpu_flags = render.ardour_fpu_flags()
    if fpu_flags:
        env["ARDOUR_FPU_FLAGS"] = fpu_flags
    presets = os.path.join(home, ".config", "ardour7", "export")
    os.makedirs(presets)
    for f in ("check.format", "check.preset"):
        shutil.copyfile(os.path.join(HERE, f), os.path.join(presets, f))
    # The bundle where Ardour looks, dated long ago (render.py says why), indexed.
    copy = os.path.join(home, ".vst3", os.path.basename(bundle))
    shutil.copytree(bundle, copy)
    for folder, _, files in os.walk(copy):
        for entry in [folder] + [os.path.join(folder, f) for f in files]:
            os.utime(entry, (render.LONG_AGO, render.LONG_AGO))
    text = run(["/usr/lib/ardour7/ardour-vst3-scanner", copy], os.path.join(dir, "scan.log"),
               dict(env, LD_LIBRARY_PATH="/usr/lib/ardour7"), "ardour-vst3-scanner")
    if f"Found Plugin: {plugin['name']}" not in text:
        sys.exit(f"ardour-vst3-scanner did not find {plugin['name']}:\n{text}")

    run([sys.executable, os.path.join(source, "tests", "lv2", "make_signals.py"), dir],
        os.path.join(dir, "signals.log"), env, "make_signals.py")
    signal = os.path.join(dir, "stereo.wav")
    inputs, frames = render.read_frames(signal)
    names = {p["symbol"]: p["name"] for p in plugin["parameters"]}
    if kind == "file":
        # A user preset where Ardour looks for the plugin's .vstpresets.
        folder = os.path.join(home, ".vst3", "presets", "Vexlow Audio", plugin["name"])
        os.makedirs(folder)
        run([vst3_host, "render", bundle, signal, os.path.join(dir, "host.wav"),
             "--save-preset", os.path.join(folder, f"{label}.vstpreset")]
            + [a for s, v in values.items() for a in ("--set", f"{names[s]}={v}")],
            os.path.join(dir, "host.log"), env, "vexlow_vst3_host --save-preset")

    name = "check"
    session = os.path.join(dir, name)
    outputs = len(plugin["outputs"])
    run(["ardour7-new_session", "-s", "44100", "-m", str(outputs), session, name],
        os.path.join(dir, "new_session.log"), env, "ardour7-new_session")
    text = run(["ardour7-lua", os.path.join(HERE, "session.lua"), session, name, "VST3",
                plugin["name"], str(inputs), str(outputs), str(frames)],
               os.path.join(dir, "session.log"), env, "ardour7-lua session.lua")
    sources = [line.split(" ", 2)[2] for line in text.splitlines() if line.startswith("source ")]
    text = run(["ardour7-lua", os.path.join(HERE, "vst3_preset.lua"), session, name, label],
               os.path.join(dir, "preset.log"), env, "ardour7-lua vst3_preset.lua")
    print(text.strip())
    # The values as Ardour shows them: the preset's, exactly.
    shown = {line.split("'")[1]: float(line.rsplit("=", 1)[1])
             for line in text.splitlines() if line.startswith("parameter ")}
    for symbol, value in values.items():
        if shown.get(names[symbol]) != float(value):
            sys.exit(f"after the preset Ardour shows {names[symbol]} = "
                     f"{shown.get(names[symbol])!r}, not {value!r}")

    audio = os.path.join(session, "interchange", name, "audiofiles")
    run([sys.executable, os.path.join(HERE, "wav_tool.py"), "split", signal]
        + [os.path.join(audio, s) for s in sources], os.path.join(dir, "split.log"), env,
        "wav_tool.py split")
    exported = os.path.join(dir, "ardour.wav")
    folder = os.path.join(dir, "export")
    os.makedirs(folder)
    run(["ardour7-lua", os.path.join(HERE, "export.lua"), session, name, folder,
         render.EXPORT_PRESET], os.path.join(dir, "export.log"), env, "ardour7-lua export.lua")
    files = os.listdir(folder)
    if len(files) != 1 or not files[0].endswith(".wav"):
        sys.exit(f"ardour7-lua export.lua wrote {files or 'no file'}, not one WAV file")
    os.replace(os.path.join(folder, files[0]), exported)
    reference = os.path.join(dir, "reference.wav")
    run([sys.executable, os.path.join(source, "tools", "plugin_reference.py"), vexhost, pack,
         SLUG, signal, reference] + [f"{s}={v}" for s, v in values.items()],
        os.path.join(dir, "reference.log"), env, "plugin_reference.py")
    zeros = render.positive_zeros(reference)
    if zeros:
        print(f"{zeros} samples of -0.0 in the reference compared as +0.0")
    sys.stdout.flush()
    return subprocess.run([sys.executable, os.path.join(source, "tests", "lv2", "compare_wav.py"),
                           exported, reference]).returncode


if __name__ == "__main__":
    sys.exit(main())

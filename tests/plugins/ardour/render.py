#!/usr/bin/env python3
"""Plays a test signal through a plugin in Ardour 7, run headless, and
compares Ardour's export with what the plugin must output, bit for bit:

    render.py VEXHOST PACK BUILD_DIR SOURCE_DIR WORK_DIR FORMAT CASE RATE

FORMAT is lv2 or vst3 (the bundles BUILD_DIR/plugins/FORMAT/vexlow-SLUG.*),
or x42: the same path through x42's Stereo Balance Control (Debian's
x42-plugins) at settings whose output is known exactly, which checks Ardour's
side alone. CASE names a plugin and its settings (CASES below); RATE is the
session's rate, 44100 or 48000.

The steps, each in WORK_DIR/FORMAT-CASE-RATE with a HOME of its own (Ardour's
configuration and plugin cache live there, so nothing of the user's gets in or
out):
1. the test signal (tests/lv2/make_signals.py), relabelled to RATE;
2. ardour7-new_session: an empty session at RATE whose master bus has one
   channel per output port of the plugin;
3. ardour7-lua session.lua: the track, its region, the plugin and its
   settings; the session is saved;
4. the region's source files get the signal's channels (wav_tool.py split);
5. ardour7-lua export.lua: the session range (the region) through the master
   bus into a 32-bit float WAV file at RATE (check.format), once the engine
   has run some cycles on the loaded session (export.lua says why);
6. tools/plugin_reference.py renders the expected output with vexhost, and
   tests/lv2/compare_wav.py compares.
A VST3 plugin is first indexed by Ardour's own scanner (ardour-vst3-scanner)
at the path where Ardour looks for it, the private HOME's ~/.vst3, where the
check puts a copy of the bundle: Ardour run without a GUI lists only plugins
that it finds in its cache (it scans nothing itself), and the cache file of a
bundle is named after that path.

Ardour runs without its AVX-512 routines (ARDOUR_FPU_FLAGS, ardour_fpu_flags
below) on a processor that has them; each step runs once, and one that has
not ended after STEP_SECONDS fails the check.

Exit status 77 (a skip) when a bundle or the reference tool is not there.
"""
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools"))
import wav_file  # noqa: E402

SKIP = 77
LONG_AGO = 946684800  # 2000-01-01
# Each case: the plugin's slug, the manifest symbols of the parameters set and
# their values in plain units. The others stay at their defaults. The signal
# is tests/lv2/make_signals.py's stereo.wav: a 440 Hz sine that swells from 0
# to 1.5 and back on the left, noise in [-7, 1] on the right.
# Ardour hands a VST3 plugin a parameter as its normalized value kept in a
# 32-bit float, (value - min) / (max - min): the values here are those whose
# normalized value is a short binary fraction (threshold -10.5 dB is 3/4 of
# [-60, 6]), so the plugin gets back exactly the value set. A value such as
# -6 dB reaches it as -6.0000005.
CASES = {
    "limiter": ("limiter", {"threshold": -10.5, "release": 250.875}),
    "limiter-off": ("limiter", {"limit": 0}),
    "shaper": ("shaper", {"y4": -25, "y5": -12.5}),
    "shaper-crossed": ("shaper", {"x2": -25, "x3": -50, "y1": 12.5, "y3": 6.25, "difference": 1}),
    "rectifier": ("rectifier", {}),
    "peak-follower": ("peak-follower", {"attack": 7.8125, "decay": 156.25, "mode": 1,
                                        "envelope_out": 1}),
    "peak-follower-passes": ("peak-follower", {"attack": 7.8125, "decay": 156.25}),
    "float-scaler": ("float-scaler", {"input": 3.90625, "multiply": 1.953125, "add": -15.625}),
    "db2volts": ("db2volts", {"level_out": 1}),
    "db2volts-passes": ("db2volts", {}),
    # On a mono track: Ardour feeds the track's one channel to both inputs of
    # the plugin, which must then give what it gives for that channel twice.
    "limiter-mono": ("limiter", {"threshold": -10.5, "release": 250.875}),
    "rectifier-mono": ("rectifier", {}),
    # The track as Ardour lays it out (without strict I/O, its panner on):
    # the plugin's main outputs alone reach the master bus, left and right as
    # the plugin gives them.
    "limiter-track": ("limiter", {"threshold": -10.5, "release": 250.875}),
}
# The cases whose track Ardour lays out itself (session.lua as-laid-out).
LAID_OUT = {"limiter-track"}
# Output parameters that a case checks, by symbol: the value the host reads
# once the plugin has run (3.90625 x 1.953125 - 15.625, exact in floats); the
# engine's last cycles before the check play the stopped track's silence, of
# which the dB converter's level is 1 (0 dB).
OUTPUT_PARAMETERS = {"float-scaler": {"result": -7.99560546875},
                     "db2volts": {"level_l": 1.0, "level_r": 1.0},
                     "db2volts-passes": {"level_l": 1.0, "level_r": 1.0}}
# x42's balance plugin at its defaults passes its input; with "Phase Invert
# Left" on it negates the left channel, which is exact as well.
X42_URI = "http://gareus.org/oss/lv2/balance"
X42_CASES = {"unity": {}, "invert": {"Phase Invert Left": 1}}
# The project's LV2 URI, which the build may set otherwise (VEXLOW_LV2_URI).
LV2_URI = os.environ.get("VEXLOW_LV2_URI") or "https://www.vexlow-audio.com/lv2/vexlow-ii"
# The export preset export.lua asks for: check.preset's id.
EXPORT_PRESET = "1290013f-47ab-4077-a34f-78c5f0bf77d7"


def ardour_fpu_flags():
    """ARDOUR_FPU_FLAGS for Ardour's steps: what Ardour finds the processor has,
    but AVX-512; None where it has no AVX-512 (Ardour is left to itself).

    Ardour 7.3's AVX-512 mix_buffers_no_gain writes past the end of its
    destination for some alignments of its two buffers (a destination 48
    bytes and a source 16 bytes past a 64-byte boundary, for one: its loop
    that looks for a common alignment steps 8 samples with only 4 left).
    The export mixes each master output from a delay ring into a buffer of
    one cycle, 1024 samples, and 4 samples go past it into the heap, which
    glibc then finds broken (free(): invalid size, munmap_chunk(): invalid
    pointer) when the export ends, or Ardour crashes later. Where the
    buffers fall depends on all that was allocated before, so it comes and
    goes with the plugin, the session and the load.
    The flags replace Ardour's own look at the processor (PBD::FPU): 1 flush
    to zero, 2 denormals are zero, 4 SSE, 8 SSE2, 0x10 AVX, 0x40 FMA; 0x80
    (AVX-512) is the one left out.
    """
    try:
        with open("/proc/cpuinfo") as f:
            line = next((l for l in f if l.startswith("flags")), "")
    except OSError:
        return None
    flags = set(line.split(":", 1)[-1].split())
    if "avx512f" not in flags or "sse2" not in flags:
        return None
    value = 0x1 | 0x2 | 0x4 | 0x8
    if "avx" in flags:
        value |= 0x10
    if "fma" in flags:
        value |= 0x40
    return str(value)


def facts_of(manifest_path):
    """tools/plugin_facts.py, and the manifest's plugin rows in their listed order."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(manifest_path)), "..",
                                    "tools"))
    import plugin_facts  # noqa: E402

    return plugin_facts, plugin_facts.plugins(plugin_facts.load(manifest_path))


# Each step takes some seconds, more on a loaded machine; one that has not
# ended after this long is stopped and fails the check.
STEP_SECONDS = 120


def run(args, log, env, what):
    """Runs args with its output in log; stops the check if it fails."""
    try:
        with open(log, "w") as f:
            result = subprocess.run(args, stdout=f, stderr=subprocess.STDOUT, env=env,
                                    stdin=subprocess.DEVNULL, timeout=STEP_SECONDS)
    except subprocess.TimeoutExpired:
        with open(log) as f:
            sys.stdout.write(f.read())
        sys.exit(f"{what} did not end within {STEP_SECONDS} s; its output is above")
    with open(log) as f:
        text = f.read()
    if result.returncode != 0 or "\nerror: " in "\n" + text:
        sys.stdout.write(text)
        sys.exit(f"{what} failed (exit status {result.returncode}); its output is above")
    return text


def read_wave(path):
    """The fmt and data chunks of a 32-bit float WAV file."""
    try:
        wave = wav_file.read(path)
    except wav_file.WavError:
        wave = None
    if wave is None or wave.channels is None or wave.data is None:
        sys.exit(f"{path}: no data chunk")
    return wave


def read_frames(path):
    wave = read_wave(path)
    return wave.channels, len(wave.data) // (4 * wave.channels)


def rewrite_samples(source, dest, change):
    """dest: source with its data chunk's bytes changed in place by change(bytearray, channels)."""
    wave = read_wave(source)
    with open(source, "rb") as f:
        data = bytearray(f.read())
    samples = bytearray(wave.data)
    count = change(samples, wave.channels)
    data[wave.offset:wave.offset + len(samples)] = samples
    with open(dest, "wb") as f:
        f.write(data)
    return count


def negate_left(source, dest):
    """dest: source with its first channel negated (the sign bit flipped)."""
    def negate(samples, channels):
        for i in range(0, len(samples), 4 * channels):
            samples[i + 3] ^= 0x80
    rewrite_samples(source, dest, negate)


def doubled(source, dest):
    """dest: the one-channel source with its channel twice (a stereo pair)."""
    wave = read_wave(source)
    if wave.channels != 1:
        sys.exit(f"{source} is not one channel")
    samples = wave.data
    frames = len(samples) // 4
    pairs = b"".join(samples[i:i + 4] * 2 for i in range(0, 4 * frames, 4))
    wav_file.write_data(dest, pairs, 2, wave.rate, fact=False)


def check_output_parameters(log, plugin, expected, fmt):
    """The output parameters that session.lua read, against their values.

    An LV2 host reads the plugin's float. Ardour hands a VST3 output
    parameter on as its normalized value with 32-bit float precision (and the
    plugin forms it in floats): over the float scaler's result's range of
    2,000,000 that is a step of 0.06 or so, so a VST3 value may be off by up
    to a float step of the normalized value over the whole range.
    """
    got = {}
    for line in log.splitlines():
        if line.startswith("output parameter "):
            label, value = line.split("'", 2)[1], line.rsplit("=", 1)[1]
            got[label] = float(value)
    for symbol, want in expected.items():
        p = next(p for p in plugin["parameters"] if p["symbol"] == symbol)
        if p["name"] not in got:
            sys.exit(f"Ardour shows no output parameter '{p['name']}'")
        slack = 0.0 if fmt == "lv2" else (p["max"] - p["min"]) * 2.0 ** -24
        if abs(got[p["name"]] - want) > slack:
            sys.exit(f"output parameter '{p['name']}' is {got[p['name']]!r}, expected {want!r}"
                     + (f" within {slack:.3g}" if slack else ""))
        print(f"output parameter '{p['name']}' = {got[p['name']]!r} (expected {want!r})")


def words(path, frames, channels):
    return struct.unpack_from(f"<{frames * channels}I", read_wave(path).data)


def differences(exported, reference, channels, frames):
    """Per channel: how many frames differ, and whether Ardour's is all zero."""
    got, want = words(exported, frames, channels), words(reference, frames, channels)
    return [(sum(1 for i in range(c, len(got), channels) if got[i] != want[i]),
             all(got[i] == 0 for i in range(c, len(got), channels))) for c in range(channels)]


def positive_zeros(path):
    """Rewrites path's -0.0 samples as +0.0; returns how many there were.

    Ardour hands a plugin's -0.0 on as +0.0, and every other value as it is,
    even with no plugin at all: a bounce of the track keeps the sign, the
    export does not, so the change lies past the track, on the way through
    the ports and the export to the file. It is what adding a signal to
    silence does (0.0 + -0.0 is +0.0). Every other value is compared bit for
    bit.
    """
    def to_positive(samples, channels):
        count = 0
        for i in range(0, len(samples) - 3, 4):
            if samples[i:i + 4] == b"\x00\x00\x00\x80":
                samples[i + 3] = 0
                count += 1
        return count
    return rewrite_samples(path, path, to_positive)


def main():
    if len(sys.argv) != 9:
        sys.exit(__doc__)
    vexhost, pack, build, source, work, fmt, case, rate = sys.argv[1:]
    here = os.path.dirname(os.path.abspath(__file__))
    rate = int(rate)
    if fmt not in ("lv2", "vst3", "x42"):
        sys.exit(f"unknown format {fmt}")
    if fmt == "x42":
        if case not in X42_CASES:
            sys.exit(f"unknown case {case}")
        bundle = "/usr/lib/lv2/balance.lv2"
        if not os.path.isdir(bundle):
            print(f"skipped: {bundle} is not installed (Debian's x42-plugins)")
            return SKIP
        slug, kind, plugin_id, settings = None, "LV2", X42_URI, X42_CASES[case]
        outputs = 2
    else:
        if case not in CASES:
            sys.exit(f"unknown case {case}")
        slug, symbols = CASES[case]
        facts, plugins = facts_of(os.path.join(source, "pack", "manifest.json"))
        plugin = next(p for p in plugins if p["slug"] == slug)
        # Ardour sets a parameter by the name the plugin gives it.
        names = {p["symbol"]: p["name"] for p in plugin["parameters"]}
        settings = {names[s]: v for s, v in symbols.items()}
        # One master channel per output port of the format's plugin; a track
        # that Ardour lays out itself must carry the main ones alone.
        outputs = len([p for p in facts.ports(plugin, "outputs", fmt)
                       if not (case in LAID_OUT and p.get("aux"))])
        suffix = ".lv2" if fmt == "lv2" else ".vst3"
        bundle = os.path.join(os.path.abspath(build), "plugins", fmt, f"vexlow-{slug}{suffix}")
        if not os.path.isdir(bundle):
            print(f"skipped: {bundle} is not built")
            return SKIP
        reference_tool = os.path.join(source, "tools", "plugin_reference.py")
        if not os.path.isfile(reference_tool):
            print(f"skipped: {reference_tool} is not there")
            return SKIP
        kind = fmt.upper()
        plugin_id = f"{LV2_URI}#{facts.lv2_id(plugin)}" if fmt == "lv2" else plugin["name"]

    dir = os.path.abspath(os.path.join(work, f"{fmt}-{case}-{rate}"))
    shutil.rmtree(dir, ignore_errors=True)
    home = os.path.join(dir, "home")
    os.makedirs(home)
    env = {k: v for k, v in os.environ.items()
           if k not in ("LV2_PATH", "VST3_PATH", "LADSPA_PATH", "ARDOUR_BACKEND_PATH")}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local"))
    fpu_flags = ardour_fpu_flags()
    if fpu_flags:
        env["ARDOUR_FPU_FLAGS"] = fpu_flags
    # The export format and preset export.lua uses, where Ardour looks for
    # the user's.
    presets = os.path.join(home, ".config", "ardour7", "export")
    os.makedirs(presets)
    for f in ("check.format", "check.preset"):
        shutil.copyfile(os.path.join(here, f), os.path.join(presets, f))
    # Ardour searches LV2_PATH alone when it is set: only the bundle under
    # test (an empty folder for VST3) is found.
    lv2_dir = os.path.join(dir, "lv2")
    os.makedirs(lv2_dir)
    if kind == "LV2":
        os.symlink(bundle, os.path.join(lv2_dir, os.path.basename(bundle)))
    env["LV2_PATH"] = lv2_dir

    if fmt == "vst3":
        # Ardour takes a bundle's cache file only if the bundle's library is
        # older than it in whole seconds: a bundle built within the second
        # before the scan would count as changed since, and go unlisted. The
        # check scans a copy of the bundle dated long ago.
        vst3_dir = os.path.join(home, ".vst3")
        copy = os.path.join(vst3_dir, os.path.basename(bundle))
        shutil.copytree(bundle, copy)
        for folder, _, files in os.walk(copy):
            for entry in [folder] + [os.path.join(folder, f) for f in files]:
                os.utime(entry, (LONG_AGO, LONG_AGO))
        scanner_env = dict(env, LD_LIBRARY_PATH="/usr/lib/ardour7")
        text = run(["/usr/lib/ardour7/ardour-vst3-scanner", copy], os.path.join(dir, "scan.log"),
                   scanner_env, "ardour-vst3-scanner")
        if f"Found Plugin: {plugin_id}" not in text:
            sys.stdout.write(text)
            sys.exit(f"ardour-vst3-scanner did not find {plugin_id}")

    make_signals = os.path.join(source, "tests", "lv2", "make_signals.py")
    run([sys.executable, make_signals, dir], os.path.join(dir, "signals.log"), env,
        "make_signals.py")
    mono = case.endswith("-mono")
    signal = os.path.join(dir, "mono.wav" if mono else "stereo.wav")
    if rate != 44100:
        run([sys.executable, os.path.join(here, "wav_tool.py"), "rate", signal, signal, str(rate)],
            os.path.join(dir, "signals.log"), env, "wav_tool.py rate")
    inputs, frames = read_frames(signal)
    # What the plugin's two inputs carry: the track's channels, or on a mono
    # track its one channel twice.
    plugin_input = signal
    if mono:
        plugin_input = os.path.join(dir, "doubled.wav")
        doubled(signal, plugin_input)

    # The session folder and the session share their name, as Ardour names
    # the folder of the sources after the session folder.
    name = "check"
    session = os.path.join(dir, name)
    run(["ardour7-new_session", "-s", str(rate), "-m", str(outputs), session, name],
        os.path.join(dir, "new_session.log"), env, "ardour7-new_session")
    text = run(["ardour7-lua", os.path.join(here, "session.lua"), session, name, kind, plugin_id,
                str(inputs), str(outputs), str(frames)]
               + (["as-laid-out"] if case in LAID_OUT else [])
               + [f"{label}={value}" for label, value in settings.items()],
               os.path.join(dir, "session.log"), env, "ardour7-lua session.lua")
    sources = [line.split(" ", 2)[2] for line in text.splitlines() if line.startswith("source ")]
    if fmt != "x42":
        check_output_parameters(text, plugin, OUTPUT_PARAMETERS.get(case, {}), fmt)
    audio = os.path.join(session, "interchange", name, "audiofiles")
    run([sys.executable, os.path.join(here, "wav_tool.py"), "split", signal]
        + [os.path.join(audio, s) for s in sources], os.path.join(dir, "split.log"), env,
        "wav_tool.py split")

    exported = os.path.join(dir, "ardour.wav")
    folder = os.path.join(dir, "export")
    os.makedirs(folder)
    run(["ardour7-lua", os.path.join(here, "export.lua"), session, name, folder, EXPORT_PRESET],
        os.path.join(dir, "export.log"), env, "ardour7-lua export.lua")
    files = os.listdir(folder)
    if len(files) != 1 or not files[0].endswith(".wav"):
        sys.exit(f"ardour7-lua export.lua wrote {files or 'no file'}, not one WAV file")
    os.replace(os.path.join(folder, files[0]), exported)
    got_channels, got_frames = read_frames(exported)
    if (got_channels, got_frames) != (outputs, frames):
        sys.exit(f"Ardour exported {got_channels} channels x {got_frames} frames, "
                 f"expected {outputs} x {frames}")

    reference = os.path.join(dir, "reference.wav")
    if fmt == "x42":
        if settings:
            negate_left(signal, reference)
        else:
            shutil.copyfile(signal, reference)
    else:
        run([sys.executable, reference_tool, "--format", fmt, vexhost, pack, slug, plugin_input,
             reference] + [f"{s}={v}" for s, v in symbols.items()],
            os.path.join(dir, "reference.log"), env, "plugin_reference.py")
    zeros = positive_zeros(reference)
    if zeros:
        print(f"{zeros} samples of -0.0 in the reference compared as +0.0")
    compare = os.path.join(source, "tests", "lv2", "compare_wav.py")
    sys.stdout.flush()
    result = subprocess.run([sys.executable, compare, exported, reference])
    if result.returncode != 0:
        ports = [p["name"] for p in facts.ports(plugin, "outputs", fmt)] if slug \
            else ["Out Left", "Out Right"]
        for c, (differ, silent) in enumerate(differences(exported, reference, outputs, frames)):
            print(f"output {c + 1} ({ports[c]}): {differ} of {frames} frames differ"
                  + (", silent in Ardour's export" if silent and differ else ""))
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())

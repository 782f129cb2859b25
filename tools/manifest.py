#!/usr/bin/env python3
"""The pack's manifest (pack/manifest.json): one row per module, read here for
every tool that needs it.

    manifest.py registry MANIFEST OUT.inc
        writes the registry's rows and the factory declarations of every
        module's halves (pack/registry/registry.cpp includes it)
    manifest.py sources MANIFEST
        prints each module's source file, under pack/, one per line
    manifest.py pictures MANIFEST
        prints the manual's pictures, one per line: the module's name, the
        picture's file name, its caption and the arguments of vexhost render
        that draw it, separated by tabs
    manifest.py ids MANIFEST
        prints each module's id, one per line, in the pack's order
    manifest.py file-name ID
        prints the file name (without an extension) that stands for module ID
        among files named after modules
"""
import json
import re
import sys

# Each kind of module, and the folder of pack/ its sources are in.
FOLDERS = {"audio": "audio", "control": "control", "label": "labels", "text": "text"}
KINDS = tuple(FOLDERS)
BENCH_CASES = ("limiter", "shaper", "follower", "converter", "rectifier", "scaler")
# The named about texts: the build fills each in from its cache variable
# (pack/registry/about_texts.h.in).
CACHED_ABOUT = ("VEXLOW_WEB_ADDRESS", "VEXLOW_DBLCLK_ABOUT")
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")


def load(path):
    with open(path, encoding="utf-8") as f:
        manifest = json.load(f)
    check(manifest)
    return manifest


def fail(what):
    raise ValueError(what)


def check(manifest):
    """The facts every reader relies on: names and ids once each, known kinds,
    bench cases and about texts, plugins with one place each in their list."""
    seen = {"name": set(), "id": set(), "file": set()}
    for row in manifest["modules"]:
        for key in ("name", "id"):
            if not isinstance(row.get(key), str) or not row[key]:
                fail(f"a module row without a {key}: {row.get('name') or row.get('id')}")
            if row[key] in seen[key]:
                fail(f"two modules have the {key} {row[key]!r}")
            seen[key].add(row[key])
        m = row["id"]
        # File systems that ignore case (Windows, macOS) must tell the
        # modules' files apart too.
        folded = file_name(m).lower()
        if folded in seen["file"]:
            fail(f"module {m!r}: its file name {file_name(m)!r} differs from another module's "
                 "only in case")
        seen["file"].add(folded)
        about = row["about"]
        if isinstance(about, dict):
            if list(about) != ["cache"] or about["cache"] not in CACHED_ABOUT:
                fail(f"module {m!r}: about {about} is neither a text nor one of "
                     f"{', '.join(CACHED_ABOUT)}")
        elif not isinstance(about, str):
            fail(f"module {m!r}: about is neither a text nor a cache variable")
        if row["kind"] not in KINDS:
            fail(f"module {m!r}: kind {row['kind']!r} is not one of {', '.join(KINDS)}")
        folder = row["source"].split("/")[0]
        if FOLDERS[row["kind"]] != folder:
            fail(f"module {m!r}: a module of kind {row['kind']} has its source in "
                 f"pack/{FOLDERS[row['kind']]}/, not in pack/{folder}/")
        for half in ("audio", "gui"):
            if not IDENTIFIER.match(row["halves"][half]):
                fail(f"module {m!r}: its {half} half {row['halves'][half]!r} is no class name")
        if "bench" in row and row["bench"] not in BENCH_CASES:
            fail(f"module {m!r}: bench case {row['bench']!r} is not one of "
                 f"{', '.join(BENCH_CASES)}")
        for pin, value in row.get("validate", {}).items():
            if not isinstance(value, (int, float)) or isinstance(value, bool):
                fail(f"module {m!r}: the validator's setting of {pin!r} is not a number")
    places = sorted(p["listed"] for p in plugins_unordered(manifest))
    if places != list(range(1, len(places) + 1)):
        fail(f"the plugins' places ('listed') are {places}, not 1 to {len(places)} once each")


def plugins_unordered(manifest):
    for row in manifest["modules"]:
        for plugin in row.get("plugins", []):
            yield dict(plugin, module=row["name"])


def plugins(manifest):
    """Every DAW plugin row, in its listed order, each with "module": the name
    of the module it hosts."""
    return sorted(plugins_unordered(manifest), key=lambda p: p["listed"])


def file_name(module_id):
    """The name of a file that stands for a module: letters, digits, '_', '-'
    and '.' as they are, every other byte of the id's UTF-8 as %XX, so that
    blanks and parentheses never meet a shell or a Windows file system
    ("Gain (dB)" -> "Gain%20%28dB%29")."""
    out = ""
    for byte in module_id.encode("utf-8"):
        c = chr(byte)
        out += c if c.isascii() and (c.isalnum() or c in "_-.") else f"%{byte:02X}"
    return out


# ---- the registry

def c_string(text):
    out = '"'
    for byte in text.encode("utf-8"):
        c = chr(byte)
        if c in '"\\':
            out += "\\" + c
        elif 32 <= byte < 127 and c != "?":  # no trigraphs
            out += c
        else:
            out += f"\\{byte:03o}"
    return out + '"'


def about_expression(about):
    return about["cache"] if isinstance(about, dict) else c_string(about)


def registry_text(manifest):
    lines = ["// Written by tools/manifest.py from pack/manifest.json: do not edit.",
             "// The factories of every module's halves, and the registry's rows in the",
             "// pack's order: {name, id, about, audio half, GUI half}.",
             "#pragma once", ""]
    for row in manifest["modules"]:
        halves = row["halves"]
        lines.append(f"VX_DECLARE_HALVES({halves['audio']}, {halves['gui']})")
    lines += ["", "#define VX_REGISTRY_ROWS \\"]
    for row in manifest["modules"]:
        halves = row["halves"]
        lines.append(f"    {{{c_string(row['name'])}, {c_string(row['id'])}, "
                     f"{about_expression(row['about'])}, vxMake_{halves['audio']}, "
                     f"vxMake_{halves['gui']}}}, \\")
    lines += [""]
    return "\n".join(lines) + "\n"


def write_if_changed(path, text):
    """Writes text to path unless it holds it already, so that what depends on
    the file is rebuilt only when it changes."""
    try:
        with open(path, encoding="utf-8", newline="") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "file-name":
        print(file_name(args[1]))
        return
    if len(args) < 2:
        sys.exit(__doc__)
    command = args[0]
    try:
        manifest = load(args[1])
    except (OSError, KeyError, ValueError) as e:
        sys.exit(f"{args[1]}: {e}")
    if command == "registry" and len(args) == 3:
        write_if_changed(args[2], registry_text(manifest))
    elif command == "sources" and len(args) == 2:
        for row in manifest["modules"]:
            print(row["source"])
    elif command == "pictures" and len(args) == 2:
        for row in manifest["modules"]:
            for picture in row["manual"].get("pictures", []):
                fields = [row["name"], picture["file"], picture["caption"]] + picture["render"]
                if any("\t" in f or "\n" in f for f in fields):
                    sys.exit(f"{args[1]}: a picture of {row['id']!r} holds a tab or a line break")
                print("\t".join(fields))
    elif command == "ids" and len(args) == 2:
        for row in manifest["modules"]:
            print(row["id"])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

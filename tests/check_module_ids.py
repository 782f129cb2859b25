#!/usr/bin/env python3
"""Each module's id is written in two places: its row of the manifest
(pack/manifest.json) and, where it needs it, its own source file. Everything
else learns it from the manifest, the pack or the notes file, so that adding
or renaming a module touches nothing else.

    check_module_ids.py ROOT

Looks through every file under ROOT but tests/, docs/, the Markdown files,
build folders and .git for an id, whole (not as part of a longer name) or as
the file name that stands for it (tools/manifest.py file-name).
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import manifest as pack_manifest  # noqa: E402

SKIPPED_FOLDERS = {".git", "tests", "docs", "build", "dist", "__pycache__"}


def files_under(root):
    for folder, subfolders, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        # A folder with a CMake cache is a build folder, wherever it is.
        subfolders[:] = sorted(
            d for d in subfolders
            if not (rel == "." and d in SKIPPED_FOLDERS) and d not in (".git", "__pycache__")
            and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        for name in sorted(files):
            if not name.endswith(".md"):
                yield os.path.normpath(os.path.join(rel, name)).replace(os.sep, "/")


def patterns(module_id):
    forms = {module_id, pack_manifest.file_name(module_id)}
    return [re.compile(r"(?<![A-Za-z0-9_])" + re.escape(form) + r"(?![A-Za-z0-9_])")
            for form in sorted(forms)]


def main():
    args = sys.argv[1:]
    if len(args) != 1:
        sys.exit(__doc__)
    root = args[0]
    manifest = pack_manifest.load(os.path.join(root, "pack", "manifest.json"))
    own = {"pack/manifest.json"}
    modules = []
    for row in manifest["modules"]:
        modules.append((row["id"], "pack/" + row["source"], patterns(row["id"])))
    problems = []
    for path in files_under(root):
        if path in own:
            continue
        try:
            with open(os.path.join(root, path), encoding="utf-8") as f:
                lines = f.read().splitlines()
        except (UnicodeDecodeError, OSError):
            continue  # not text
        for module_id, source, found in modules:
            if path == source:
                continue
            for number, line in enumerate(lines, 1):
                if any(p.search(line) for p in found):
                    problems.append(f"{path}:{number}: names the module id {module_id!r}")
    if problems:
        sys.exit("A module's id belongs in its row of pack/manifest.json and its own source "
                 "file alone; elsewhere, read it from the manifest or the notes file:\n  "
                 + "\n  ".join(problems))
    print(f"{len(modules)} module ids: each only in the manifest and its own source")


if __name__ == "__main__":
    main()

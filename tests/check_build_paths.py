#!/usr/bin/env python3
"""A built file holds no folder of the machine that built it, as it ships:

    check_build_paths.py OBJCOPY FILE FOLDER...

The file is read as scripts/release ships it, its debug information split
off (OBJCOPY --strip-debug, into a copy beside it); no FOLDER (the checkout,
the build folder, the plugin framework's folder) may be in what is left, as
bytes or as UTF-16 text. A path of the file's own build in it (a source file
named in an assertion's message, say) tells a user where the build was made
and differs from build to build.
"""
import os
import subprocess
import sys
import tempfile


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    objcopy, path, folders = sys.argv[1], sys.argv[2], sys.argv[3:]
    with tempfile.TemporaryDirectory() as scratch:
        stripped = os.path.join(scratch, os.path.basename(path))
        run = subprocess.run([objcopy, "--strip-debug", path, stripped],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if run.returncode != 0:
            sys.exit(f"{objcopy} --strip-debug {path} failed:\n{run.stdout}")
        with open(stripped, "rb") as f:
            data = f.read()
    found = []
    for folder in sorted(set(f.rstrip("/") for f in folders if f.strip("/"))):
        for form in (folder.encode(), folder.encode("utf-16-le")):
            at = data.find(form)
            if at >= 0:
                end = data.find(b"\0", at)
                found.append(f"{folder} at byte {at}: "
                             f"{data[at:end if 0 <= end - at < 200 else at + 200]!r}")
                break
    if found:
        sys.exit(f"{path} holds a folder of the build machine:\n  " + "\n  ".join(found))
    print(f"{os.path.basename(path)}: no folder of the build machine in {len(data)} bytes")


main()

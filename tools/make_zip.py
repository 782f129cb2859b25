#!/usr/bin/env python3
"""Zips a folder's files the same way every time: entries sorted by name, each
with the time SOURCE_DATE_EPOCH, mode 0644 (0755 for executables), no extra
fields.

  make_zip.py FOLDER ZIP
"""
import os
import sys
import time
import zipfile


def main():
    folder, target = sys.argv[1:3]
    stamp = time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"]))
    # A zip entry's time starts in 1980.
    date_time = max(tuple(stamp[:6]), (1980, 1, 1, 0, 0, 0))
    names = []
    for base, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(base, name)
            names.append(os.path.relpath(path, folder).replace(os.sep, "/"))
    with zipfile.ZipFile(target, "w") as archive:
        for name in sorted(names):
            path = os.path.join(folder, name)
            info = zipfile.ZipInfo(name, date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            mode = 0o755 if os.access(path, os.X_OK) else 0o644
            info.external_attr = (0o100000 | mode) << 16
            with open(path, "rb") as f:
                archive.writestr(info, f.read(), compresslevel=9)


if __name__ == "__main__":
    main()

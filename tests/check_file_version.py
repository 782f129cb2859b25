#!/usr/bin/env python3
"""Reads the version a built pack file carries with tools other than vexhost and
checks it against the build's version.

  check_file_version.py FILE VERSION MAKER

- A Windows DLL: its version resource, as `wrestool` (icoutils) extracts it,
  walked node by node: the fixed file information (file and product version
  VERSION.0) and the strings a file's properties show.
- A Linux shared object: the "Vexlow" note, as `readelf -n` prints it.
"""
import re
import struct
import subprocess
import sys


def walk(data, at, end):
    """Yields (key, value bytes, value type, children) of each node in data[at:end]."""
    while at + 6 <= end:
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        if length == 0:
            break
        node_end = at + length
        key_end = at + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        size = value_length * 2 if kind == 1 else value_length
        value = data[value_at:value_at + size]
        children_at = (value_at + size + 3) & ~3
        yield key, value, kind, list(walk(data, children_at, node_end))
        at = (node_end + 3) & ~3


def check_pe(path, version, maker):
    raw = subprocess.run(["wrestool", "-x", "--raw", "--type=16", path], check=True,
                         capture_output=True).stdout
    if not raw:
        return ["no version resource"]
    problems = []
    (root_key, fixed, _, children), = list(walk(raw, 0, len(raw)))
    if root_key != "VS_VERSION_INFO":
        problems.append(f"root key {root_key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    numbers = [int(n) for n in version.split(".")] + [0]
    want_ms, want_ls = (numbers[0] << 16) | numbers[1], (numbers[2] << 16) | numbers[3]
    if signature != 0xFEEF04BD:
        problems.append("no fixed file information")
    if (file_ms, file_ls) != (want_ms, want_ls):
        problems.append(f"fixed file version {file_ms:#x}.{file_ls:#x}")
    if (product_ms, product_ls) != (want_ms, want_ls):
        problems.append(f"fixed product version {product_ms:#x}.{product_ls:#x}")
    strings = {}
    for key, _, _, tables in children:
        if key == "StringFileInfo":
            for _, _, _, entries in tables:
                for name, value, _, _ in entries:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    bits = "32" if pe_machine(path) == 0x14C else "64"
    want = {
        "FileVersion": version,
        "ProductVersion": version,
        "ProductName": "Vexlow II",
        "OriginalFilename": "Vexlow II.sem",
        "CompanyName": maker,
        "FileDescription": f"Vexlow II audio modules ({bits}-bit)",
    }
    for name, value in want.items():
        if strings.get(name) != value:
            problems.append(f"{name} is {strings.get(name)!r}, not {value!r}")
    return problems


def pe_machine(path):
    data = open(path, "rb").read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<H", data, pe + 4)[0]


def check_elf(path, version):
    notes = subprocess.run(["readelf", "-n", "--wide", path], check=True, capture_output=True,
                           text=True).stdout
    match = re.search(r"^\s*Vexlow\s+0x[0-9a-f]+\s+.*?\s*description data: ([0-9a-f ]+)",
                      notes, re.M)
    if not match:
        return ["no Vexlow note"]
    text = bytes.fromhex(match.group(1)).rstrip(b"\0").decode()
    return [] if text == version else [f"the note says {text!r}"]


def main():
    path, version, maker = sys.argv[1:4]
    with open(path, "rb") as f:
        magic = f.read(4)
    problems = check_pe(path, version, maker) if magic[:2] == b"MZ" else check_elf(path, version)
    for problem in problems:
        print(f"{path}: {problem}")
    if not problems:
        print(f"{path}: version {version}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

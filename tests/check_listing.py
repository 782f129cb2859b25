#!/usr/bin/env python3
"""The pack's modules as vexhost lists them, against their expected listings:
one file per module in tests/expected/modules/, named after its id
(tools/manifest.py file-name), whose first line is the module's row of
`vexhost list` without its index ("list", then NAME, ID, ABOUT, FLAGS and GUI
FLAGS, tab-separated) and whose other lines are `vexhost pins` of it.

    check_listing.py list MANIFEST FOLDER -- VEXHOST... PACK
        vexhost lists exactly the modules that have a file in FOLDER, each
        with the row its file holds, in the manifest's order
    check_listing.py pins FILE -- VEXHOST... PACK
        the module of FILE, found in vexhost's listing by its id, has the pins
        FILE holds
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import manifest as pack_manifest  # noqa: E402


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({done.returncode}):\n"
                 f"{done.stderr.decode('utf-8', 'replace')}")
    return done.stdout.decode("utf-8").replace("\r\n", "\n")


def listing(vexhost, pack):
    """vexhost's rows: [index, name, id, about, flags, gui flags] each."""
    return [line.split("\t") for line in run(vexhost + ["list", pack]).splitlines()]


def expected(path):
    """(the list row without its index, the pins' text) of an expected file."""
    with open(path, encoding="utf-8", newline="") as f:
        first, _, pins = f.read().partition("\n")
    fields = first.split("\t")
    if fields[0] != "list" or len(fields) != 6:
        sys.exit(f"{path}: its first line is not list NAME ID ABOUT FLAGS GUI-FLAGS")
    return fields[1:], pins


def check_list(manifest_path, folder, vexhost, pack):
    problems = []
    rows = listing(vexhost, pack)
    files = {name[:-4] for name in os.listdir(folder) if name.endswith(".tsv")}
    listed = set()
    for position, row in enumerate(rows):
        if len(row) != 6 or row[0] != str(position):
            problems.append(f"row {position} of the listing is not INDEX NAME ID ABOUT FLAGS "
                            f"GUI-FLAGS: {row}")
            continue
        stem = pack_manifest.file_name(row[2])
        listed.add(stem)
        path = os.path.join(folder, stem + ".tsv")
        if stem not in files:
            problems.append(f"module {row[2]!r} (index {row[0]}) has no expected listing "
                            f"{path}")
        elif expected(path)[0] != row[1:]:
            problems.append(f"module {row[2]!r}: vexhost lists {row[1:]}, {path} holds "
                            f"{expected(path)[0]}")
    for stem in sorted(files - listed):
        problems.append(f"{os.path.join(folder, stem + '.tsv')} is the listing of a module "
                        "vexhost does not list")
    ids = [row[2] for row in rows if len(row) == 6]
    order = [row["id"] for row in pack_manifest.load(manifest_path)["modules"]]
    if ids != order:
        problems.append(f"vexhost lists the modules {ids}; the manifest's order is {order}")
    if problems:
        sys.exit("\n".join(problems))
    print(f"{len(rows)} modules, each with its expected row")


def check_pins(path, vexhost, pack):
    row, pins = expected(path)
    module_id = row[1]
    if pack_manifest.file_name(module_id) + ".tsv" != os.path.basename(path):
        sys.exit(f"{path} holds the module {module_id!r}, whose listing is "
                 f"{pack_manifest.file_name(module_id)}.tsv")
    found = [r[0] for r in listing(vexhost, pack) if len(r) == 6 and r[2] == module_id]
    if len(found) != 1:
        sys.exit(f"vexhost lists {len(found)} modules of the id {module_id!r}")
    got = run(vexhost + ["pins", pack, found[0]])
    if got != pins:
        sys.exit(f"the pins of {module_id!r} differ from {path}:\n--- expected\n{pins}"
                 f"--- got\n{got}")


def main():
    args = sys.argv[1:]
    if "--" not in args:
        sys.exit(__doc__)
    split = args.index("--")
    head, command = args[:split], args[split + 1:]
    if len(command) < 2:
        sys.exit(__doc__)
    vexhost, pack = command[:-1], command[-1]
    if head[:1] == ["list"] and len(head) == 3:
        check_list(head[1], head[2], vexhost, pack)
    elif head[:1] == ["pins"] and len(head) == 2:
        check_pins(head[1], vexhost, pack)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

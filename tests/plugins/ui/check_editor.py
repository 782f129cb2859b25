#!/usr/bin/env python3
"""Checks of an editor's screenshots and of what jalv printed of its controls.

    check_editor.py layout SLUG SHOT
        the picture is the editor at its default size, not blank, with
        something drawn in every place the editor's layout puts a control
        or a meter (LAYOUTS below, in the editor's units) and nothing but
        the panel where it puts nothing
    check_editor.py differ A B X Y W H
        the region (X, Y, W, H) differs between pictures A and B
    check_editor.py lit SHOT X Y W H
        the region holds a meter's colours (green, orange or red), lit
    check_editor.py printed LOG SYMBOL LOW HIGH
        the largest of the last values jalv printed for SYMBOL
        (--print-controls; a meter's clicks come between silent blocks) is
        within LOW..HIGH
    check_editor.py moved LOG SYMBOL ABOVE
        jalv printed a value above ABOVE for SYMBOL (the meter moved)
The pictures are read through ImageMagick's convert (PPM).
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools"))
import plugin_facts  # noqa: E402

PANEL = (32, 35, 40)

# Where each editor draws its controls and meters (plugins/ui/editor.cpp),
# and a place it leaves empty: boxes (x, y, w, h) in the editor's units.
LAYOUTS = {
    "limiter": {"drawn": [(16, 44, 92, 112), (116, 44, 92, 112), (16, 172, 192, 46),
                          (214, 40, 52, 284), (270, 40, 52, 284), (326, 40, 52, 284),
                          (390, 40, 236, 284)],
                "empty": [(16, 296, 190, 30)]},
    "shaper": {"drawn": [(20, 34, 400, 400), (434, 34, 212, 44)]
               + [(x, 86 + 68 * k, 104, 66) for k in range(5) for x in (434, 542)],
               "empty": [(200, 2, 200, 26)]},
    "peak-follower": {"drawn": [(16, 44, 92, 112), (116, 44, 92, 112), (16, 170, 192, 46),
                                (16, 228, 192, 46), (214, 40, 52, 268), (270, 40, 52, 268),
                                (332, 40, 254, 268)],
                      "empty": [(16, 286, 190, 26)]},
    "float-scaler": {"drawn": [(16, 44, 96, 120), (120, 44, 96, 120), (224, 44, 96, 120),
                               (336, 40, 70, 188)],
                     "empty": [(16, 200, 300, 30)]},
    "db2volts": {"drawn": [(16, 60, 190, 46), (250, 40, 70, 188), (330, 40, 70, 188)],
                 "empty": [(16, 190, 200, 40)]},
    "rectifier": {"drawn": [(250, 40, 70, 188), (330, 40, 70, 188)],
                  "empty": [(16, 190, 200, 40)]},
}


def read(path):
    data = subprocess.run(["convert", path, "ppm:-"], check=True, capture_output=True).stdout
    # P6 header: magic, width, height, maxval, each after white space.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos:pos + width * height * 3]


def region(picture, box):
    width, height, pixels = picture
    x, y, w, h = box
    out = []
    for row in range(max(0, y), min(height, y + h)):
        for col in range(max(0, x), min(width, x + w)):
            i = 3 * (row * width + col)
            out.append(tuple(pixels[i:i + 3]))
    return out


def fail(text):
    print(text)
    sys.exit(1)


def layout(slug, path):
    manifest = plugin_facts.load(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                              "..", "..", "pack", "manifest.json"))
    plugin = plugin_facts.plugin_by_slug(manifest, slug)
    want = plugin_facts.editor_size(plugin)
    picture = read(path)
    if (picture[0], picture[1]) != want:
        fail(f"{slug}: the editor is {picture[0]}x{picture[1]}, not {want[0]}x{want[1]}")
    colours = set(region(picture, (0, 0, picture[0], picture[1])))
    if len(colours) < 50:
        fail(f"{slug}: the picture is blank or nearly ({len(colours)} colours)")
    problems = []
    for box in LAYOUTS[slug]["drawn"]:
        pixels = region(picture, box)
        if len(set(pixels)) < 8 or sum(p != PANEL for p in pixels) < len(pixels) // 20:
            problems.append(f"nothing drawn at {box}")
    for box in LAYOUTS[slug]["empty"]:
        other = [p for p in region(picture, box) if p != PANEL]
        if other:
            problems.append(f"drawn where the layout has nothing: {box} ({len(other)} pixels)")
    if problems:
        fail(f"{slug}: " + "; ".join(problems))
    print(f"{slug}: {picture[0]}x{picture[1]}, {len(colours)} colours, every part in its place")


def differ(a, b, box):
    ra, rb = region(read(a), box), region(read(b), box)
    changed = sum(p != q for p, q in zip(ra, rb))
    if changed < 20:
        fail(f"the region {box} is the same in {a} and {b} ({changed} pixels differ)")
    print(f"{box}: {changed} pixels differ")


def lit(path, box):
    def meter(p):
        r, g, b = p
        return (g > 150 and r < 160 and b < 160) or (r > 200 and b < 120)
    count = sum(meter(p) for p in region(read(path), box))
    if count < 30:
        fail(f"no lit meter at {box} in {path} ({count} pixels)")
    print(f"{box}: {count} lit pixels")


def printed(log, symbol):
    values = []
    with open(log, encoding="utf-8", errors="replace") as f:
        for line in f:
            name, _, value = line.partition(" = ")
            if name.strip() == symbol:
                try:
                    values.append(float(value))
                except ValueError:
                    pass
    return values


def main():
    args = sys.argv[1:]
    if args[:1] == ["layout"] and len(args) == 3:
        layout(args[1], args[2])
    elif args[:1] == ["differ"] and len(args) == 7:
        differ(args[1], args[2], tuple(int(v) for v in args[3:7]))
    elif args[:1] == ["lit"] and len(args) == 6:
        lit(args[1], tuple(int(v) for v in args[2:6]))
    elif args[:1] == ["printed"] and len(args) == 5:
        values = printed(args[1], args[2])[-20:]
        low, high = float(args[3]), float(args[4])
        if not values or not low <= max(values) <= high:
            fail(f"{args[2]}: lately printed {values}, the largest not within {low}..{high}")
        print(f"{args[2]} = {max(values)}")
    elif args[:1] == ["moved"] and len(args) == 4:
        values = printed(args[1], args[2])
        if not any(v > float(args[3]) for v in values):
            fail(f"{args[2]}: never above {args[3]} ({len(values)} values printed)")
        print(f"{args[2]}: up to {max(values)}")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

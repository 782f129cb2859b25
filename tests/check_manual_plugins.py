#!/usr/bin/env python3
"""The manual's plugin part (tools/manual_plugins.py): a section per plugin,
in its listed order and by its name, named by the contents; an editor's
picture embedded in its own plugin's section where docs/editors has one (and
its narrow form for phones where that is there too), and no picture where
there is none.

    check_manual_plugins.py MANIFEST
"""
import base64
import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import manual_plugins  # noqa: E402
import plugin_facts  # noqa: E402


def sections(text):
    """{slug: the section's HTML}, in the page's order."""
    found = re.findall(r'<section class="plugin" id="plugin-([^"]+)">(.*?)</section>', text, re.S)
    return dict(found)


def main():
    manifest = plugin_facts.load(sys.argv[1])
    plugins = plugin_facts.plugins(manifest)
    failures = []
    with tempfile.TemporaryDirectory() as editors:
        bare = manual_plugins.fragment(manifest, editors)
        # Two pictures, of distinct bytes: the limiter's wide one alone, the
        # shaper's wide and narrow.
        pictures = {"limiter.png": b"\x89PNG wide limiter", "shaper.png": b"\x89PNG wide shaper",
                    "shaper-narrow.png": b"\x89PNG narrow shaper"}
        for name, data in pictures.items():
            with open(os.path.join(editors, name), "wb") as f:
                f.write(data)
        pictured = manual_plugins.fragment(manifest, editors)

    def data(name):
        return "data:image/png;base64," + base64.b64encode(pictures[name]).decode("ascii")

    by_slug = sections(bare)
    if list(by_slug) != [p["slug"] for p in plugins]:
        failures.append(f"sections {list(by_slug)}, not the plugins in their listed order")
    for p in plugins:
        section = by_slug.get(p["slug"], "")
        if f"<h2>{p['name']}</h2>" not in section:
            failures.append(f"{p['slug']}: the section is not headed {p['name']!r}")
        if f'<a href="#plugin-{p["slug"]}">{p["name"]}</a>' not in bare:
            failures.append(f"{p['slug']}: the contents do not name it")
    if "<figure>" in bare:
        failures.append("a picture where docs/editors has none")
    shown = sections(pictured)
    limiter, shaper = shown.get("limiter", ""), shown.get("shaper", "")
    if f'<img src="{data("limiter.png")}"' not in limiter or "<source" in limiter:
        failures.append("the limiter's section lacks its one picture, or has a narrow form")
    if (f'<source media="(max-width: 40rem)" srcset="{data("shaper-narrow.png")}">' not in shaper
            or f'<img src="{data("shaper.png")}"' not in shaper):
        failures.append("the shaper's section lacks its wide picture or its narrow form")
    others = [s for s, html in shown.items() if s not in ("limiter", "shaper") and "<figure>" in html]
    if others:
        failures.append(f"pictures in the sections of {others}, which have none")
    for failure in failures:
        print(failure, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

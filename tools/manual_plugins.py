#!/usr/bin/env python3
"""Writes the manual's first part, the DAW plugins, as an HTML fragment that
vexhost doc --html --front puts before the module reference.

    manual_plugins.py MANIFEST EDITORS_DIR OUT.html

One section per plugin, in its listed order and by the name a DAW shows:
what it is for, its editor's picture (EDITORS_DIR/SLUG.png, with
SLUG-narrow.png for phones, where the files exist; embedded, so the page
stays one file), its controls with their ranges and defaults as the plugin
shows them, typical settings, its presets and what to know before using it
(the plugin row's "manual"), and what hosts that take sound files get. Then
where the files go. The contents at the top name every plugin; the module
reference has its own.
"""
import base64
import html
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plugin_facts  # noqa: E402
from plugin_facts import kind  # noqa: E402


def esc(text):
    return html.escape(text, quote=True)


# ---- values as the plugins show them (plugins/value_text.cpp)

def decimals(unit, value):
    size = abs(value)
    if unit == "dB":
        return 1
    if unit == "ms":
        return 0 if size >= 100 else 1 if size >= 10 else 2
    return 1 if size >= 1000 else 3


def value_text(p, value):
    """A value's text as the plugin's host shows it: "-1.0 dB", "150 ms",
    "On", a choice's name."""
    if kind(p) == "toggle":
        return "On" if value >= 0.5 else "Off"
    if kind(p) == "choice":
        return p["choices"][int(value)]
    unit = p.get("unit", "")
    text = f"{value:.{decimals(unit, value)}f}"
    if text.startswith("-") and not text.strip("-0."):
        text = text[1:]
    return f"{text} {unit}" if unit else text


def range_cell(p):
    """The range and default of a control, or what a meter shows."""
    if kind(p) == "toggle":
        rng = "Off or On"
    elif kind(p) == "choice":
        rng = " or ".join(p["choices"])
    else:
        rng = f"{value_text(p, p['min'])} to {value_text(p, p['max'])}"
    if "output" in p:
        return f"shows {rng}"
    return f"{rng}; default {value_text(p, p['default'])}"


# ---- pieces of a section

def picture(editors, slug, name):
    """The editor's picture as an embedded PNG, with its narrow form for
    phones where there is one; empty while there is none."""
    def data(path):
        with open(path, "rb") as f:
            return "data:image/png;base64," + base64.b64encode(f.read()).decode("ascii")

    wide = os.path.join(editors, f"{slug}.png")
    if not os.path.isfile(wide):
        return ""
    narrow = os.path.join(editors, f"{slug}-narrow.png")
    out = "<figure>"
    if os.path.isfile(narrow):
        out += f"<picture><source media=\"(max-width: 40rem)\" srcset=\"{data(narrow)}\">"
    out += f"<img src=\"{data(wide)}\" alt=\"{esc(name)}: its editor\">"
    if os.path.isfile(narrow):
        out += "</picture>"
    return out + f"<figcaption>{esc(name)} in its editor.</figcaption></figure>\n"


def controls_table(plugin):
    rows = []
    for p in plugin["parameters"]:
        name = p["name"] + (" (meter)" if "output" in p else "")
        rows.append("<tr><td><b>" + esc(name) + "</b><span class=\"range\">" +
                    esc(range_cell(p)) + "</span></td><td data-label=\"What it does\">" +
                    esc(p.get("about", "")) + "</td></tr>")
    if not rows:
        return "<p>No controls: it does one thing.</p>\n"
    return ("<table class=\"controls cards\">\n<thead><tr><th>Control</th><th>What it does</th>"
            "</tr></thead>\n<tbody>\n" + "\n".join(rows) + "\n</tbody>\n</table>\n")


def glance(plugin):
    """One line under the name: each control with its range, the meters."""
    def item(p):
        """A control's name, and its range in parentheses."""
        if kind(p) == "toggle":
            return p["name"], "(Off or On)"
        if kind(p) == "choice":
            return p["name"], f"({' or '.join(p['choices'])})"
        return p["name"], f"({value_text(p, p['min'])} to {value_text(p, p['max'])})"

    def grouped(params):
        # Neighbours of one range share it: "X1, X2 (-100.000 dV to 100.000 dV)".
        out = []
        for p in params:
            name, rest = item(p)
            if out and out[-1][1] == rest:
                out[-1][0].append(name)
            else:
                out.append(([name], rest))
        return [", ".join(names) + " " + rest for names, rest in out]

    controls = grouped([p for p in plugin["parameters"] if "output" not in p])
    meters = [" ".join(item(p)) for p in plugin["parameters"] if "output" in p]
    parts = []
    if controls:
        parts.append("<b>Controls</b> " + esc(", ".join(controls)))
    if meters:
        parts.append(("<b>Meter</b> " if len(meters) == 1 else "<b>Meters</b> ") +
                     esc(", ".join(meters)))
    if not parts:
        return ""
    return "<p class=\"glance\">" + "; ".join(parts) + ".</p>\n"


def file_hosts_text(plugin):
    """What a host that plays a sound file through the LV2 plugin gets:
    channels in and out."""
    ins = len(plugin_facts.ports(plugin, "inputs", "lv2"))
    outs = len(plugin_facts.ports(plugin, "outputs", "lv2"))
    return (f"Hosts that play a sound file through the LV2 plugin (ffmpeg's lv2 filter, "
            f"lv2apply, lv2file) give it {ins} channels and write the {outs} it gives back: "
            "feed a mono file as two channels (ffmpeg: -af \"pan=stereo|c0=c0|c1=c0,lv2=…\").")


def bullet_list(items):
    return "<ul>\n" + "".join(f"<li>{esc(item)}</li>\n" for item in items) + "</ul>\n"


def plugin_section(plugin, module_anchor, editors):
    slug, name = plugin["slug"], plugin["name"]
    text = plugin.get("manual", {})
    out = [f"\n<section class=\"plugin\" id=\"plugin-{esc(slug)}\">\n<h2>{esc(name)}</h2>\n",
           glance(plugin),
           f"<p class=\"lead\">{esc(text.get('for', plugin['brief']))}</p>\n",
           controls_table(plugin),
           picture(editors, slug, name)]
    settings = list(text.get("settings", []))
    if plugin["presets"]:
        settings.append("Its factory presets, in the host's preset menu: " +
                        "; ".join(f"\"{p['name']}\"" for p in plugin["presets"]) + ".")
    if settings:
        out.append("<h3>Typical settings</h3>\n" + bullet_list(settings))
    know = list(text.get("caveats", [])) + [file_hosts_text(plugin)]
    out.append("<h3>Good to know</h3>\n" + bullet_list(know))
    out.append(f"<p class=\"meta\">It runs the module <a href=\"#{module_anchor}\"><code>"
               f"{esc(plugin['module'])}</code></a> (in the module reference below) and gives "
               "the samples vexhost render gives of it.</p>\n")
    out.append("</section>\n")
    return "".join(out)


def install_section(manifest):
    page = manifest["manual"].get("plugins", {})
    out = ["\n<section class=\"plugin\" id=\"install\">\n<h2>Installing the plugins</h2>\n",
           "<table class=\"cards\">\n<thead><tr><th>Format</th><th>Windows (the zip)</th>"
           "<th>Linux (the tarball)</th></tr></thead>\n<tbody>\n"]
    for fmt, windows, linux in plugin_facts.INSTALL:
        out.append(f"<tr><td>{esc(fmt)}</td><td data-label=\"Windows\">"
                   f"{esc(plugin_facts.install_text(windows, False))}</td>"
                   f"<td data-label=\"Linux\">{esc(plugin_facts.install_text(linux, False))}"
                   "</td></tr>\n")
    out.append("</tbody>\n</table>\n")
    out += [f"<p>{esc(text)}</p>\n" for text in page.get("install", [])]
    out.append("</section>\n")
    return "".join(out)


def fragment(manifest, editors):
    page = manifest["manual"].get("plugins", {})
    index = {row["name"]: i for i, row in enumerate(manifest["modules"])}
    plugins = plugin_facts.plugins(manifest)
    out = [f"<p class=\"lead\">{esc(text)}</p>\n" for text in page.get("lead", [])]
    out.append("<nav class=\"toc\"><p><b>The plugins</b> " + " · ".join(
        f"<a href=\"#plugin-{esc(p['slug'])}\">{esc(p['name'])}</a>" for p in plugins) +
        " · <a href=\"#install\">installing them</a></p>\n<p><a href=\"#modules\">The "
        "modules</a>, for hosts of the pack itself: the seventeen modules the plugins are made "
        "of, each by its name.</p></nav>\n")
    for plugin in plugins:
        out.append(plugin_section(plugin, f"module-{index[plugin['module']]}", editors))
    out.append(install_section(manifest))
    return "".join(out)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    try:
        manifest = plugin_facts.load(sys.argv[1])
        text = fragment(manifest, sys.argv[2])
    except (OSError, KeyError, ValueError) as e:
        sys.exit(f"{sys.argv[1]}: {e!r}")
    with open(sys.argv[3], "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()

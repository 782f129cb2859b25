#!/usr/bin/env bash
# Opens the manual in headless Chromium as readers would, on a phone (390 x 844)
# and on a desktop (1280 x 900): at both sizes every picture must load, nothing
# may stick out sideways (the page is no wider than the window: no sideways
# scrolling), and the page must log nothing to the console. On the phone the
# first screen, before any scrolling, must name the first plugin and its
# controls in their units ("Vexlow Limiter", Threshold in dB, Release in ms).
# A screenshot of each width is kept for a look. Copies with one picture
# spoiled, and one whose plugins are pushed below the first screen, must be
# reported, so the checks are known to catch a broken image and a first
# screen without a plugin.
#   tests/manual_browser.sh CHROMIUM MANUAL.html OUTPUT_DIR
set -euo pipefail
chromium=$1 manual="$(realpath "$2")" out=$3
mkdir -p "$out"
out="$(realpath "$out")"
rm -rf "$out/profile"

flags=(--headless --disable-gpu --no-first-run --disable-background-networking
    --disable-component-update --disable-sync --user-data-dir="$out/profile"
    --enable-logging=stderr --v=0 --hide-scrollbars --allow-file-access-from-files)
[ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)

# Headless Chromium keeps its window at least 500 px wide, so the page is
# shown in a frame of the size asked for, in a page of its own that copies
# the frame's marks onto its body once it has loaded: data-images ("loaded N"
# or "broken: ..."), data-width ("fits W" or "scrolls: ...") and
# data-first-screen (the text seen before scrolling).
frame_page() { # PAGE.html WIDTH HEIGHT: writes the framing page, prints its path
    local frame="$out/frame-$(basename "$1" .html)-$2.html"
    cat >"$frame" <<END
<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body style="margin:0">
<iframe id="page" src="file://$1" style="border:0;display:block;width:${2}px;height:${3}px"></iframe>
<script>
document.getElementById("page").addEventListener("load", function () {
  var body = this.contentDocument.body;
  ["data-images", "data-width", "data-first-screen"].forEach(function (name) {
    if (body.hasAttribute(name)) document.body.setAttribute(name, body.getAttribute(name));
  });
});
</script>
</body></html>
END
    echo "$frame"
}

# The window for a frame of WIDTH.
window_width() { echo $(($1 + 20 > 500 ? $1 + 20 : 500)); }

# Prints the marks, one a line, of PAGE.html at WIDTH,HEIGHT; the console's
# lines go to LOG.
page_marks() { # PAGE.html WIDTH,HEIGHT LOG
    local frame
    frame="$(frame_page "$1" "${2%,*}" "${2#*,}")"
    timeout 120 "$chromium" "${flags[@]}" --window-size="$(window_width "${2%,*}"),${2#*,}" \
        --dump-dom "file://$frame" 2>"$3" |
        grep -o -m 1 '<body[^>]*>' | grep -o 'data-[a-z-]*="[^"]*"' || true
}

# Whether the first screen's text (a data-first-screen="..." line) names the
# first plugin, Threshold with its dB and Release with its ms.
names_plugin() {
    grep -q '^data-first-screen=".*Vexlow Limiter.*Threshold[^;,]* dB.*Release[^;,]* ms' <<<"$1"
}

pictures="$(grep -o '<img ' "$manual" | wc -l || true)"
status=0
for size in 390,844 1280,900; do
    width=${size%,*}
    marks="$(page_marks "$manual" "$size" "$out/console-$width.log")"
    images="$(grep '^data-images=' <<<"$marks" || true)"
    fits="$(grep '^data-width=' <<<"$marks" || true)"
    if [ "$images" != "data-images=\"loaded $pictures\"" ]; then
        echo "manual at $size: expected all $pictures pictures to load, the page says:" \
            "${images:-nothing}" >&2
        status=1
    fi
    if [ "$fits" != "data-width=\"fits $width\"" ]; then
        echo "manual at $size: expected the page to fit $width px, it says: ${fits:-nothing}" >&2
        status=1
    fi
    first="$(grep '^data-first-screen=' <<<"$marks" || true)"
    if [ "$width" = 390 ] && ! names_plugin "$first"; then
        echo "manual at $size: expected the first screen to name Vexlow Limiter with Threshold" \
            "in dB and Release in ms, it shows: ${first:-nothing}" >&2
        status=1
    fi
    if grep -q 'CONSOLE' "$out/console-$width.log"; then
        echo "manual at $size: the page wrote to the console:" >&2
        grep 'CONSOLE' "$out/console-$width.log" >&2
        status=1
    fi
done

# A desktop shows each picture's <img>, a phone the narrow form in its
# <source> where there is one: the first of each (an SVG of the module
# part, or an editor's PNG) is spoiled where it shows.
spoiled="$out/spoiled.html"
if [ "$pictures" -gt 0 ]; then
    sed '0,/<img src="data:image\/\([a-z+]*\);base64,/s//<img src="data:image\/\1;base64,spoiled/' \
        "$manual" >"$spoiled"
    marks="$(page_marks "$spoiled" 1280,900 "$out/console-spoiled.log")"
    if [[ $marks != *'data-images="broken: '* ]]; then
        echo "manual: a spoiled picture went unnoticed at 1280 px, the page says:" \
            "${marks:-nothing}" >&2
        status=1
    fi
fi
if grep -q '<source media=' "$manual"; then
    sed '0,/srcset="data:image\/\([a-z+]*\);base64,/s//srcset="data:image\/\1;base64,spoiled/' \
        "$manual" >"$spoiled"
    marks="$(page_marks "$spoiled" 390,844 "$out/console-spoiled.log")"
    if [[ $marks != *'data-images="broken: '* ]]; then
        echo "manual: a spoiled narrow picture went unnoticed at 390 px, the page says:" \
            "${marks:-nothing}" >&2
        status=1
    fi
fi

# The plugins pushed a screen down: the first screen check must say so.
sed '0,/<section class="plugin"/s//<div style="height:900px"><\/div>&/' "$manual" >"$spoiled"
marks="$(page_marks "$spoiled" 390,844 "$out/console-spoiled.log")"
if names_plugin "$(grep '^data-first-screen=' <<<"$marks" || true)"; then
    echo "manual: a first screen without a plugin went unnoticed at 390 px" >&2
    status=1
fi

for width in 390 1280; do
    shot="$out/manual-$width.png"
    rm -f "$shot"
    timeout 120 "$chromium" "${flags[@]}" --window-size="$(window_width "$width"),3000" \
        --screenshot="$shot" "file://$(frame_page "$manual" "$width" 3000)" \
        2>/dev/null >/dev/null || true
    if [ ! -s "$shot" ]; then
        echo "manual: no screenshot was taken at $width px" >&2
        status=1
    fi
done
[ $status -ne 0 ] || echo "manual: $pictures pictures loaded and the page fits at 390 and" \
    "1280 px; screenshots in $out/manual-390.png and $out/manual-1280.png"
exit $status

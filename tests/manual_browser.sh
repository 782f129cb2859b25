#!/usr/bin/env bash
# Opens the manual in headless Chromium as a reader would: every picture must
# load, the page must log nothing to the console, and a screenshot is kept for
# a look. A copy with one picture spoiled must be reported, so the check is
# known to catch a broken image.
#   tests/manual_browser.sh CHROMIUM MANUAL.html OUTPUT_DIR
set -euo pipefail
chromium=$1 manual="$(realpath "$2")" out=$3
mkdir -p "$out"
rm -rf "$out/profile"

flags=(--headless --disable-gpu --no-first-run --disable-background-networking
    --disable-component-update --disable-sync --user-data-dir="$out/profile"
    --enable-logging=stderr --v=0)
[ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)

# Prints the body's data-images mark once the page has loaded: "loaded N" or
# "broken: ..."; the console's lines go to $2.
images_mark() {
    timeout 120 "$chromium" "${flags[@]}" --dump-dom "file://$1" 2>"$2" |
        grep -o 'data-images="[^"]*"' | head -n 1 || true
}

pictures="$(grep -o '<img ' "$manual" | wc -l)"
mark="$(images_mark "$manual" "$out/console.log")"
status=0
if [ "$mark" != "data-images=\"loaded $pictures\"" ]; then
    echo "manual: expected all $pictures pictures to load, the page says: ${mark:-nothing}" >&2
    status=1
fi
if grep -q 'CONSOLE' "$out/console.log"; then
    echo "manual: the page wrote to the console:" >&2
    grep 'CONSOLE' "$out/console.log" >&2
    status=1
fi

spoiled="$out/spoiled.html"
sed '0,/base64,/s//base64,spoiled/' "$manual" >"$spoiled"
mark="$(images_mark "$spoiled" "$out/console-spoiled.log")"
if [[ $mark != 'data-images="broken: '* ]]; then
    echo "manual: a spoiled picture went unnoticed, the page says: ${mark:-nothing}" >&2
    status=1
fi

rm -f "$out/manual.png"
timeout 120 "$chromium" "${flags[@]}" --hide-scrollbars --window-size=1200,2400 \
    --screenshot="$out/manual.png" "file://$manual" 2>/dev/null >/dev/null || true
if [ ! -s "$out/manual.png" ]; then
    echo "manual: no screenshot was taken" >&2
    status=1
else
    echo "manual: $pictures pictures loaded; screenshot in $out/manual.png"
fi
exit $status

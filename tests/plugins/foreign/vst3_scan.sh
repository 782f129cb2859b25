#!/usr/bin/env bash
# A VST3 bundle as Ardour's scanner sees it:
#   vst3_scan.sh VEXHOST PACK BUILD SOURCE WORK NAME SCANNER SLUG
# SCANNER is ardour-vst3-scanner (Debian's ardour, with its libraries beside
# it), run with -f so that it scans anew; it must find the plugin and write
# its cache file (in the private home) with the manifest's name and buses
# (facts.py vst3-cache).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
scanner=$1 slug=$2
bundle=$plugins/vst3/vexlow-$slug.vst3
[ -d "$bundle" ] || { echo "no VST3 bundle $bundle" >&2; exit 1; }
code=0
LD_LIBRARY_PATH=$(dirname "$scanner")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
    timeout 60 "$scanner" -f "$bundle" >"$dir/scan.out" 2>&1 || code=$?
cat "$dir/scan.out"
[ $code -eq 0 ] || { echo "the scanner exited $code"; exit 1; }
grep -q "^\[Info\]: Found Plugin: " "$dir/scan.out" || { echo "no plugin found"; exit 1; }
if grep -E -q -i '^\[(error|warning)\]|error' "$dir/scan.out"; then
    echo "the scanner or the plugin reports an error"
    exit 1
fi
cache=$(sed -n 's/^\[Info\]: Saved VST3 plugin cache to //p' "$dir/scan.out")
[ -f "$cache" ] || { echo "no cache file '$cache'"; exit 1; }
case "$cache" in
    "$HOME"/*) ;;
    *) echo "the cache went outside the private home: $cache"; exit 1 ;;
esac
facts vst3-cache "$slug" "$cache"

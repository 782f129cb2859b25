#!/usr/bin/env bash
# Builds the release of one commit twice, in two fresh clones under /tmp, one
# of them in a folder whose path holds a blank, started at different times
# and in different time zones, and checks that dist/ is the same, byte for
# byte. Then checks the shipped files: no debug sections, no path of either
# clone, and that the packs and the plugins load (the Windows ones under Wine,
# the 64-bit ARM ones under qemu-aarch64,
# where present).
#   tests/reproducible.sh [--sample] [COMMIT]     (default: HEAD)
# --sample (what scripts/test runs): the two clones build only the release
# presets release-linux and release-win64, one ELF and one PE toolchain,
# and of each the pack, its notes, vexhost and one plugin (the CLAP limiter,
# which carries the framework, the editor and the pack's objects as every
# plugin does), and those binaries are compared; the whole release, its four
# builds and its archives, is checked without it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"

sample=0
if [ "${1:-}" = --sample ]; then
    sample=1
    shift
fi
commit="$(git -C "$root" rev-parse "${1:-HEAD}")"
base="$(mktemp -d /tmp/vexlow-reproducible.XXXXXX)"
trap 'rm -rf "$base"' EXIT
one="$base/one"
two="$base/second clone/vexlow ii"
step="cloning $commit"
for clone in "$one" "$two"; do
    mkdir -p "$(dirname "$clone")"
    git clone -q --no-checkout "$root" "$clone"
    git -C "$clone" checkout -q --detach "$commit"
done

# Both at once, each on half the cores; the second starts later and in
# another time zone, so a time that leaked into a file would show.
half=$(((jobs + 1) / 2))
if [ "$sample" = 1 ]; then
    need_packages "${build_packages[@]}" "${windows_build_packages[@]}"
    SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct "$commit")"
    export SOURCE_DATE_EPOCH
    build_sample() {  # build_sample CLONE: the two sample presets, one after the other
        local preset
        for preset in release-linux release-win64; do
            cmake -S "$1" --preset "$preset" -DVEXLOW_PLUGIN_FORMATS=clap >/dev/null
            cmake --build "$1/build/$preset" -j "$half" --target vexlow_pack vexhost \
                vexlow_limiter_clap
        done
    }
    step="building the sample presets in the two clones"
    (cd "$one" && TZ=UTC build_sample "$one" >"$base/one.log" 2>&1) &
    first=$!
    sleep 3
    (cd "$two" && TZ=Pacific/Kiritimati build_sample "$two" >"$base/two.log" 2>&1) &
    second=$!
    step="building the sample in $one (log below)"
    wait $first || { cat "$base/one.log" >&2; false; }
    step="building the sample in \"$two\" (log below)"
    wait $second || { cat "$base/two.log" >&2; false; }
    step="comparing the two samples"
    sums() {  # the shipped kinds of file of both presets, by path
        (cd "$1/build" && find release-linux release-win64 -type f \( -name '*.sem' \
            -o -name vexhost -o -name vexhost.exe -o -name '*.so' -o -name '*.dll' \
            -o -name '*.clap' -o -name '*.vst3' -o -name '*.ttl' -o -name '*.notes.tsv' \) \
            ! -path '*/CMakeFiles/*' ! -path '*/lib/*' -print0 | sort -z |
            xargs -0 sha256sum)
    }
    sums "$one" >"$base/one.sums"
    sums "$two" >"$base/two.sums"
    if ! diff -u "$base/one.sums" "$base/two.sums"; then
        echo "reproducible: the two clones built different files (above)" >&2
        false
    fi
    echo "reproducible: release-linux and release-win64 of $commit give the same $(wc -l \
        <"$base/one.sums") files in both clones (the sample; the whole release without --sample)"
    exit 0
fi
step="building the two releases"
(cd "$one" && TZ=UTC VEXLOW_JOBS=$half scripts/release >"$base/one.log" 2>&1) &
first=$!
sleep 3
(cd "$two" && TZ=Pacific/Kiritimati VEXLOW_JOBS=$half scripts/release >"$base/two.log" 2>&1) &
second=$!
step="building the release in $one (log below)"
wait $first || { cat "$base/one.log" >&2; false; }
step="building the release in \"$two\" (log below)"
wait $second || { cat "$base/two.log" >&2; false; }

step="comparing the two releases"
(cd "$one/dist" && sha256sum -- *) >"$base/one.sums"
(cd "$two/dist" && sha256sum -- *) >"$base/two.sums"
echo "$one/dist:"
sed 's/^/  /' "$base/one.sums"
if ! diff -u "$base/one.sums" "$base/two.sums"; then
    echo "reproducible: the two clones gave different releases (above)" >&2
    false
fi
echo "\"$two/dist\": the same bytes"

step="checking the shipped files"
stage="$two/build/release-stage"
problems=0
while IFS= read -r -d '' file; do
    case "$file" in *.html | *.md | *.txt | *.tsv | */LICENSE | */SHA256SUMS) continue ;; esac
    if objdump -h "$file" 2>/dev/null | grep -qE ' \.(debug_|zdebug_|stab)'; then
        echo "reproducible: $file has debug sections" >&2
        problems=1
    fi
    for clone in "$one" "$two" "$root"; do
        if grep -qaF -- "$clone" "$file"; then
            echo "reproducible: $file holds the path $clone" >&2
            problems=1
        fi
    done
done < <(find "$stage/windows" "$stage/linux" "$stage/linux-arm64" -type f -print0)
[ "$problems" -eq 0 ]

step="comparing the shipped manual with docs/manual.html"
cmp "$stage/manual.html" "$two/docs/manual.html"

# Each archive unpacks into one folder named after it, with its README.
step="checking the archives' folders"
for archive in "$two/dist"/*.zip "$two/dist"/*.tar.gz; do
    folder="$(basename "$archive")"
    folder="${folder%.zip}"
    folder="${folder%.tar.gz}"
    if [[ $archive == *.zip ]]; then
        entries="$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$archive")"
    else
        entries="$(tar -tzf "$archive")"
    fi
    if grep -v -- "^$folder/" <<<"$entries" | grep -q .; then
        echo "reproducible: $(basename "$archive") has entries outside the folder $folder/:" >&2
        grep -v -- "^$folder/" <<<"$entries" | head -n 5 >&2
        false
    fi
    case "$folder" in
        *-symbols) ;;
        *) grep -qx -- "$folder/README.txt" <<<"$entries" ||
            { echo "reproducible: $(basename "$archive") holds no $folder/README.txt" >&2; false; } ;;
    esac
done

linux="$(echo "$stage"/linux/*/)"
arm64="$(echo "$stage"/linux-arm64/*/)"
windows="$(echo "$stage"/windows/*/)"
qemu=(qemu-aarch64 -L /usr/aarch64-linux-gnu)
step="loading the shipped Linux pack"
listing=(python3 "$root/tests/check_listing.py" list "$root/pack/manifest.json"
    "$root/tests/expected/modules" --)
"${listing[@]}" "$linux/vexhost" "$linux/Vexlow II.sem" >/dev/null
if command -v qemu-aarch64 >/dev/null 2>&1; then
    step="loading the shipped 64-bit ARM pack under qemu"
    "${listing[@]}" "${qemu[@]}" "$arm64/vexhost" "$arm64/Vexlow II.sem" >/dev/null
else
    echo "reproducible: no qemu-aarch64: the 64-bit ARM pack was not loaded"
fi
if command -v wine >/dev/null 2>&1 && [ -x "$root/build/win64/vexhost.exe" ] &&
    [ -x "$root/build/win32/vexhost.exe" ]; then
    for arch in win64 win32; do
        step="loading the shipped $arch pack under Wine"
        "${listing[@]}" "$root/cmake/wine-run" "$root/build/$arch/wineprefix" "$arch" \
            "$root/build/$arch/vexhost.exe" "$windows/$arch/Vexlow II.sem" >/dev/null
    done
else
    echo "reproducible: no Wine or no build/win*/vexhost.exe: the Windows packs were not loaded"
fi

# The shipped plugins load in the project's own CLAP and VST3 hosts, where
# the test suite built them (the Windows ones under Wine), with the ports and
# parameters the development builds of the same commit have.
plugin_info() {
    local host=$1 shipped=$2 built=$3 label=$4 run=("${@:5}")
    [ -x "$host" ] || { echo "reproducible: no $host: the shipped $label plugins were not loaded"; return 0; }
    step="loading the shipped $label plugins"
    cmp <("${run[@]}" "$host" info "$shipped" | tr -d '\r') <("${run[@]}" "$host" info "$built" | tr -d '\r')
}
for file in "$linux"/clap/*.clap; do
    name=$(basename "$file")
    plugin_info "$root/build/linux/tests/plugins/own/vexlow_clap_host" "$file" \
        "$root/build/linux/plugins/clap/$name" "Linux CLAP"
done
for bundle in "$linux"/vst3/*.vst3; do
    name=$(basename "$bundle")
    plugin_info "$root/build/linux/tests/plugins/vst3host/vexlow_vst3_host" "$bundle" \
        "$root/build/linux/plugins/vst3/$name" "Linux VST3"
done
if command -v qemu-aarch64 >/dev/null 2>&1; then
    for file in "$arm64"/clap/*.clap; do
        name=$(basename "$file")
        plugin_info "$root/build/linux-arm64/tests/plugins/own/vexlow_clap_host" "$file" \
            "$root/build/linux-arm64/plugins/clap/$name" "64-bit ARM CLAP" "${qemu[@]}"
    done
    for bundle in "$arm64"/vst3/*.vst3; do
        name=$(basename "$bundle")
        plugin_info "$root/build/linux-arm64/tests/plugins/vst3host/vexlow_vst3_host" "$bundle" \
            "$root/build/linux-arm64/plugins/vst3/$name" "64-bit ARM VST3" "${qemu[@]}"
    done
fi
if command -v wine >/dev/null 2>&1; then
    for arch in win64 win32; do
        bits=64
        [ $arch = win32 ] && bits=32
        for file in "$windows/CLAP/$bits-bit"/*.clap; do
            name=$(basename "$file")
            plugin_info "$root/build/$arch/tests/plugins/own/vexlow_clap_host.exe" "$file" \
                "$root/build/$arch/plugins/clap/$name" "$arch CLAP" \
                "$root/cmake/wine-run" "$root/build/$arch/wineprefix" "$arch"
        done
    done
fi
echo "reproducible: the release of $commit is the same from both clones"

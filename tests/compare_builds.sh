#!/usr/bin/env bash
# Checks that the four builds give the same results, byte for byte: the
# module list, and the trace of every scenario file, which holds each call
# between host and module with every value and text they exchange. Left out
# are only the host's answers to clock and Control key queries: a Windows pack
# asks the platform instead. Files that drive those are skipped on every build.
#   tests/compare_builds.sh BUILD...
# BUILD: linux-arm64, win32 or win64, each held against linux; run after
# those builds (scripts/test names every build of scripts/lib.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
work="$root/build/compare"
rm -rf "$work"
mkdir -p "$work"

run() {  # run BUILD ARGS...: vexhost of that build, Windows ones under Wine
    local build=$1
    shift
    # A hang ends here rather than at the end of the CI's time.
    case "$build" in
        linux) timeout 600 "build/linux/vexhost" "$@" ;;
        linux-arm64) timeout 1200 qemu-aarch64 -L /usr/aarch64-linux-gnu "build/$build/vexhost" "$@" ;;
        *) timeout 600 cmake/wine-run "build/$build/wineprefix" "$build" "build/$build/vexhost.exe" "$@" ;;
    esac
}

# Line ends: a Windows vexhost writes CR LF.
keep() { tr -d '\r' | grep -v -E '^  <- (clock ms|control key):' || true; }

others=("$@")
if [ ${#others[@]} -eq 0 ]; then
    echo "usage: tests/compare_builds.sh BUILD..." >&2
    exit 2
fi
mapfile -t scenarios < <(ls tests/scenarios/*.vxs)
status=0
for build in linux "${others[@]}"; do
    run "$build" list "build/$build/Vexlow II.sem" | keep >"$work/$build.list"
    # A failing scenario is already reported by its own test; here only the
    # sameness of the three traces counts.
    run "$build" run --trace --no-host-platform "build/$build/Vexlow II.sem" "${scenarios[@]}" |
        keep >"$work/$build.trace" || true
done
for build in "${others[@]}"; do
    for what in list trace; do
        if ! cmp -s "$work/linux.$what" "$work/$build.$what"; then
            echo "compare_builds: the $what of $build differs from linux:" >&2
            diff -u "$work/linux.$what" "$work/$build.$what" | head -40 >&2
            status=1
        fi
    done
done
# The listings the suite expects of the pack (one file per module in
# tests/expected/modules/) say how many modules it has.
rows=$(wc -l <"$work/linux.list")
expected=$(find tests/expected/modules -name '*.tsv' | wc -l)
if [ "$rows" -ne "$expected" ]; then
    echo "compare_builds: vexhost lists $rows modules, not the $expected of tests/expected/modules/" >&2
    status=1
fi
# The plugins' LV2 bundles carry the same Turtle on every build; their
# manifests differ only in the plugin library's name. (The release's Windows
# bundles take the Linux Turtle: scripts/release.)
for bundle in build/linux/plugins/lv2/*.lv2; do
    name=$(basename "$bundle" .lv2)
    for build in "${others[@]}"; do
        other="build/$build/plugins/lv2/$name.lv2"
        library=$name.dll
        [ "$build" = linux-arm64 ] && library=$name.so
        # The Windows generator writes its lines with CR LF.
        if ! cmp -s "$bundle/$name.ttl" <(tr -d '\r' <"$other/$name.ttl") ||
            ! cmp -s <(sed "s/$name\.so>/$library>/" "$bundle/manifest.ttl") \
                <(tr -d '\r' <"$other/manifest.ttl"); then
            echo "compare_builds: the LV2 Turtle of $name on $build differs from linux's" >&2
            status=1
        fi
    done
done
if [ $status -eq 0 ]; then
    echo "compare_builds: linux, ${others[*]} list the same $rows modules and give the same" \
        "traces for ${#scenarios[@]} scenario files ($(tail -n 1 "$work/linux.trace"))"
fi
exit $status

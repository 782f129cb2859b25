#!/usr/bin/env bash
# The LV2 plugins timed by lilv's lv2bench beside other LV2 limiters and
# shapers from Debian (x42's digital peak limiter, swh's fast lookahead
# limiter and shaper, LSP's limiter), at host blocks of 1024, 64 and 7:
#   scripts/bench --lv2 [--reps=N]
# Each figure is the median over N runs (default 5) of lv2bench's time for
# the whole signal, in nanoseconds per sample frame. lv2bench drives every
# port with its own buffers and each control at its default, so the figures
# compare the cost of a plugin's run, not what it does with a given sound.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"

reps=5
for a in "$@"; do
    case "$a" in
        --reps=*) reps=${a#--reps=} ;;
        *) echo "scripts/bench --lv2: unknown option $a" >&2 && exit 2 ;;
    esac
done
case "$reps" in '' | *[!0-9]* | 0) echo "scripts/bench: --reps needs a count" >&2 && exit 2 ;; esac

others=(x42-plugins swh-lv2 lsp-plugins-lv2)
need_packages "${build_packages[@]}" "${lv2_test_packages[@]}" "${others[@]}"
cd "$root"
step="building the LV2 bundle"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs" --target lv2_bundle >/dev/null

pin=()
if command -v taskset >/dev/null 2>&1 && [ "$(nproc)" -gt 2 ]; then
    pin=(taskset -c 1)
fi
export LV2_PATH="$root/build/linux/lv2:/usr/lib/lv2"
step="lv2bench"
mapfile -t ours < <(LV2_PATH="$root/build/linux/lv2" lv2ls)
plugins=("${ours[@]}"
    http://gareus.org/oss/lv2/dpl#stereo
    http://plugin.org.uk/swh-plugins/fastLookaheadLimiter
    http://plugin.org.uk/swh-plugins/shaper
    http://lsp-plug.in/plugins/lv2/limiter_stereo)
blocks=(1024 64 7)
# A multiple of every block size: each run ends on a whole block.
frames=$((1024 * 7 * 64 * 8))

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else print v[int((NR + 1) / 2)] }'; }

printf '%-58s' "ns per frame, lv2bench, $frames frames"
for b in "${blocks[@]}"; do printf ' %9s' "block $b"; done
echo
for uri in "${plugins[@]}"; do
    printf '%-58s' "$uri"
    for b in "${blocks[@]}"; do
        times=$(for ((r = 0; r < reps; r++)); do
            ${pin[@]+"${pin[@]}"} lv2bench -b "$b" -n "$frames" "$uri" 2>/dev/null |
                awk -v u="$uri" '$2 == u { print $1 }'
        done | median)
        if [ "$times" = "-" ]; then
            printf ' %9s' "-"
        else
            printf ' %9.2f' "$(awk -v t="$times" -v n="$frames" 'BEGIN { print t / n * 1e9 }')"
        fi
    done
    echo
done

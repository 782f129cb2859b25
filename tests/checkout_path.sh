#!/usr/bin/env bash
# Builds and runs, from a fresh clone of one commit in a folder whose path
# holds blanks and letters outside ASCII (one of them outside the ANSI code
# page a Windows program reads a narrow command line in), the pieces of the build that take
# the checkout's path to a compiler, a script or Wine on a command line of
# their own, or open files by the paths compiled in: the 32-bit Windows
# build's configuration (the plugins' facts and the notes written by Python),
# its GoogleTest (which takes an include file by its path) with the kernels'
# test, the bench's smoke run (the pack, its notes file and the CLAP
# plugins found beside it, by paths outside the ANSI code page) and a host
# that loads an LV2 plugin by the path on its command line, run under Wine
# in a prefix inside that folder.
#   tests/checkout_path.sh [COMMIT]     (default: HEAD)
# The Linux builds and the other presets go through the same CMake and
# scripts; tests/reproducible.sh builds release presets in a folder with a
# blank.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"

commit="$(git -C "$root" rev-parse "${1:-HEAD}")"
base="$(mktemp -d "/tmp/vexlow dir Ωü.XXXXXX")"
trap 'rm -rf "$base"' EXIT
clone="$base/vexlow ii"
step="cloning $commit into \"$clone\""
git clone -q --no-checkout "$root" "$clone"
git -C "$clone" checkout -q --detach "$commit"

need_packages "${build_packages[@]}" "${windows_build_packages[@]}" "${windows_test_packages[@]}"
log="$base/build.log"
step="configuring win32 in \"$clone\" (log below)"
(cd "$clone" && cmake --preset win32 "-DVEXLOW_PLUGIN_FORMATS=clap;lv2" >"$log" 2>&1) ||
    { cat "$log" >&2; false; }
step="building the win32 kernels' test, the bench and an LV2 host in \"$clone\" (log below)"
cmake --build "$clone/build/win32" -j "$jobs" --target vexlow_kernel_tests vexlow_bench \
    vexlow_lv2_calls_limiter >>"$log" 2>&1 || { cat "$log" >&2; false; }
step="the win32 kernels' test, the bench's smoke run and an LV2 host under Wine in \"$clone\""
ctest --test-dir "$clone/build/win32" -R '^(kernel[.]all|bench[.]smoke|plugins[.]lv2[.]calls[.]limiter)$' \
    --output-on-failure --no-tests=error
echo "checkout_path: the win32 kernels' test, the bench's smoke run and the LV2 limiter's calls" \
    "build and pass in \"$clone\""

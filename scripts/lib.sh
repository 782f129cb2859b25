# Shared by the project's scripts: where things are, and installing what is missing.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# VEXLOW_JOBS caps the parallel jobs of a build (default: one per core).
jobs="${VEXLOW_JOBS:-$(nproc 2>/dev/null || echo 2)}"

# `SCRIPT --help` (or -h) prints the script's opening comment, which is its
# usage, and ends there.
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
    exit 0
fi

# A script that stops on a failing command says so on its last line: which
# script, which step (the script sets `step` as it goes), which command and
# its exit status. Functions and subshells inherit the trap (-E); the
# outermost script prints last. A command run through `run` is printed with
# its values, as it ran.
step="installing packages"
last_command=()
set -E
on_error() {
    local status=$1 command=$2
    # A command that `run` ran fails at run's return.
    if [[ $command == 'return $run_status' ]]; then
        command="$(printf '%q ' "${last_command[@]}")"
        command=${command% }
    fi
    echo "$(basename "$0"): step \"$step\" failed: \`$command\` exited with status $status" >&2
}
trap 'on_error $? "$BASH_COMMAND"' ERR
# run COMMAND [ARG...]: runs the command; on failure the script's last line
# names it with its arguments as they were.
run() {
    last_command=("$@")
    local run_status=0
    "$@" || run_status=$?
    return $run_status
}

# The builds the project ships, by preset name (CMakePresets.json has a
# preset of each name, and release-NAME for the download): every script
# takes its list of builds from here.
builds=(linux win32 win64 linux-arm64)
# The builds whose programs run on this machine's kind of processor, natively
# or under Wine (scripts/build and scripts/bench); the ARM build's run under
# qemu.
presets=()
for preset in "${builds[@]}"; do
    [[ $preset == *arm64 ]] || presets+=("$preset")
done
unset preset

# Installs the Debian packages among "$@" that are not installed yet.
need_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}" >&2
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    # Packages of another architecture (wine32:i386) need it added first.
    for p in "${missing[@]}"; do
        case "$p" in
            *:*)
                local arch="${p##*:}"
                if [ "$arch" != "$(dpkg --print-architecture)" ] &&
                    ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
                    $sudo dpkg --add-architecture "$arch"
                fi
                ;;
        esac
    done
    $sudo apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# dpf-source: the plugin framework (DPF) the DAW plugins are built with;
# python3 writes the plugins' facts from the manifest; the editors are drawn
# with OpenGL on X11 (libgl-dev, libx11-dev); vexhost render's --loudness
# measures with libebur128.
build_packages=(cmake ninja-build g++ make binutils libsndfile1-dev libcli11-dev dpf-source patch
    python3 libgl-dev libx11-dev libebur128-dev)
test_packages=(libgtest-dev clang-format sox python3 icoutils chromium)
# The plugins' checks in hosts nobody here wrote: lv2_validate (lv2-dev, with
# sordi), lv2ls and lv2info (lilv-utils), jalv on a dummy JACK server, ffmpeg's
# lv2 filter, lv2file, Qtractor's CLAP scanner, Ardour headless and its VST3
# scanner; valgrind, under which the project's VST3 host runs its hostile cases.
plugin_test_packages=(lv2-dev lilv-utils sordi liblilv-dev pkg-config jalv jackd2 ffmpeg lv2file
    qtractor ardour x42-plugins valgrind xvfb xdotool imagemagick libgl1-mesa-dri)
# scripts/release: stripping, the archives, and the manual's pictures.
release_packages=(binutils python3 gzip tar)
fuzz_packages=(clang libclang-rt-14-dev libfuzzer-14-dev)
# The Windows builds: mingw-w64 cross compilers (win32 thread model: no
# winpthread DLL), and Wine for their tests, 64-bit and 32-bit.
windows_build_packages=(g++-mingw-w64-x86-64-win32 g++-mingw-w64-i686-win32)
windows_test_packages=(wine wine64 wine32:i386 libgl1:i386 libgl1-mesa-dri:i386)
# The 64-bit ARM Linux build (preset linux-arm64): the cross compiler, qemu
# for its tests, and libsndfile of the target through multiarch, for vexhost
# render, libebur128 for its --loudness and the editors' X11 and OpenGL
# (need_packages adds the arm64 architecture for them). Its GoogleTest is
# built from libgtest-dev's sources (test_packages).
arm64_packages=(g++-aarch64-linux-gnu qemu-user libsndfile1-dev:arm64 libebur128-dev:arm64
    libx11-dev:arm64 libgl-dev:arm64)
# The exhaustive check's reference (scripts/exhaustive).
exhaustive_packages=(libmpfr-dev)
# scripts/bench: faust, which turns the bench's Faust versions of the audio
# modules into C++ (without it the bench builds without them); lilv and the
# peer LV2 plugins Debian ships, for the LV2 timing host (bench/lv2_bench.cpp).
bench_packages=(faust liblilv-dev lv2-dev pkg-config x42-plugins swh-lv2 lsp-plugins-lv2
    calf-plugins)


# Writes a stereo 32-bit float WAV at 44100 Hz to "$1": 0.5 s of a 440 Hz
# sine at 0.25, 0.5 s of it at about 1.0 (the burst), 0.5 s at 0.25 again.
make_burst() {
    local dir
    dir="$(mktemp -d)"
    sox -V1 -n -r 44100 -c 2 -e floating-point -b 32 "$dir/quiet.wav" synth 0.5 sine 440 norm -12.04
    sox -V1 -n -r 44100 -c 2 -e floating-point -b 32 "$dir/loud.wav" synth 0.5 sine 440 norm -0.1
    sox -V1 "$dir/quiet.wav" "$dir/loud.wav" "$dir/quiet.wav" "$1"
    rm -rf "$dir"
}

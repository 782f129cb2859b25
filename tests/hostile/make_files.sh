#!/usr/bin/env bash
# Makes the files of vexhost's hostile-input cases (tests/CMakeLists.txt) in
# OUT, from the built PACK:
#   cut_64.sem cut_4096.sem cut_half.sem cut_last_byte.sem   the pack cut short
#   sparse_3g.sem     3 GB of nothing (sparse: it takes no room on the disk)
#   fifo              a FIFO that no one writes to
#   folder.sem/       a folder named like a pack
#   "Ωμέγα 音/Vexlow II.sem"   the pack in a folder named outside any ANSI code page
#   pin_list.vxs      a scenario line of 21 million pins
#   usage: tests/hostile/make_files.sh OUT PACK
set -euo pipefail
out=$1 pack=$2
mkdir -p "$out"
size=$(stat -c %s "$pack")
head -c 64 "$pack" >"$out/cut_64.sem"
head -c 4096 "$pack" >"$out/cut_4096.sem"
head -c $((size / 2)) "$pack" >"$out/cut_half.sem"
head -c $((size - 1)) "$pack" >"$out/cut_last_byte.sem"
rm -f "$out/sparse_3g.sem" "$out/fifo"
truncate -s 3G "$out/sparse_3g.sem"
mkfifo "$out/fifo"
mkdir -p "$out/folder.sem" "$out/Ωμέγα 音"
cp "$pack" "$out/Ωμέγα 音/Vexlow II.sem"
# A scenario line of 21 million pins: 43 MB, within the 64 MiB a line may hold.
{
    echo "module good_gui"
    echo -n "expect reads"
    head -c 65000000 < <(yes ' 0') | tr -d '\n'
    echo
} >"$out/pin_list.vxs"

#!/usr/bin/env bash
# vexhost render as a shell runs it, where a file cannot be written to the
# end or the process is killed (docs/render.md, "Files written, safely"):
#   - past the shell's file size limit (`ulimit -f`, whose SIGXFSZ would kill
#     a program that does not ignore it) the render fails in words, exit 8,
#     and every older output stays as it was;
#   - killed (SIGKILL) in the middle, it leaves the older outputs as they were;
#     the next render names the files it left, and leaves them;
#   - names that are not UTF-8 make a plot that an XML parser reads (where
#     xmllint is installed);
#   - vexhost doc past the size limit fails in words, exit 1, and render's
#     summary to a full disk, exit 8;
#   - every stop signal ends a render at once, also one reading a stalled
#     standard input, and removes its temporary files;
#   - AIFF outputs past 4 GiB, and read-only, hard-linked, symlinked and
#     another user's targets are refused (--force replaces them).
#   usage: tests/hostile/render_files.sh VEXHOST PACK OUT
set -euo pipefail
vexhost=$1 pack=$2 out=$3
rm -rf "$out"
mkdir -p "$out"
cd "$out"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
limiter=("$vexhost" render "$pack" "wz_Limiter(SSE)" --set "Peak (V)=0.5")
sox -n -r 44100 -c 2 -b 16 in.wav synth 3 sine 440 vol 0.8
sox -n -r 8000 -c 2 -b 16 long.flac synth 600 sine 440 vol 0.5
older() { for f in "$@"; do echo "older $f" >"$f"; done; }
same() { for f in "$@"; do [[ $(cat "$f") == "older $f" ]] || fail "$f was replaced"; done; }
leftovers() { find . -maxdepth 1 -name '.*.vexhost-*' | sort; }

# Past the file size limit: the sound, then (sound written in full) the plot.
older a.wav b.wav p.svg
set +e
(ulimit -f 200 && exec "${limiter[@]}" --in in.wav --out "Output 1=a.wav" --out "Output 2=b.wav") \
    >limit.txt 2>&1
code=$?
set -e
[[ $code == 8 ]] || fail "past ulimit -f: exit $code, not 8: $(cat limit.txt)"
grep -q "cannot write '[ab].wav': the file has grown past the largest size allowed here" limit.txt ||
    fail "past ulimit -f: $(cat limit.txt)"
same a.wav b.wav
[[ -z $(leftovers) ]] || fail "past ulimit -f, left: $(leftovers)"
sox -n -r 44100 -c 2 -b 16 short.wav synth 0.01 sine 440
set +e
(ulimit -f 40 && exec "${limiter[@]}" --in short.wav --out "Output 1=a.wav" --bits 16 --plot p.svg) \
    >limit.txt 2>&1
code=$?
set -e
[[ $code == 8 ]] || fail "plot past ulimit -f: exit $code, not 8: $(cat limit.txt)"
grep -q "cannot write the plot 'p.svg': the file has grown past" limit.txt ||
    fail "plot past ulimit -f: $(cat limit.txt)"
same a.wav p.svg
[[ -z $(leftovers) ]] || fail "plot past ulimit -f, left: $(leftovers)"

# An AIFF output past AIFF's 4 GiB is refused before anything is written
# (a sparse WAV whose header promises 8 GiB of float output).
python3 - <<'PY'
import struct
with open("huge.wav", "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + b"fmt " +
            struct.pack("<IHHIIHH", 16, 1, 2, 48000, 192000, 4, 16) + b"data" +
            struct.pack("<I", 0xFFFFFFF0))
    f.truncate(44 + 0xFFFFFFF0)
PY
set +e
"$vexhost" render "$pack" limiter huge.wav huge.aiff >aiff.txt 2>&1
code=$?
set -e
[[ $code == 8 ]] || fail "AIFF past 4 GiB: exit $code: $(cat aiff.txt)"
grep -q "more than AIFF holds (4 GiB); write WAV, which becomes RF64" aiff.txt || fail "$(cat aiff.txt)"
[[ ! -e huge.aiff && -z $(leftovers) ]] || fail "AIFF past 4 GiB wrote something"
rm -f huge.wav

# Targets render does not replace without --force: read-only, another
# user's, hard-linked, a symbolic link (also a dangling one); each refused
# with exit 8 and what to do, each left as it was; --force replaces them.
refused() {
    local name=$1 words=$2
    set +e
    "$vexhost" render "$pack" limiter in.wav "$name" >refused.txt 2>&1
    code=$?
    set -e
    [[ $code == 8 ]] || fail "$name: exit $code: $(cat refused.txt)"
    grep -q "$words.*or give --force to replace it all the same" refused.txt ||
        fail "$name: $(cat refused.txt)"
    [[ -z $(leftovers) ]] || fail "$name: left $(leftovers)"
}
older ro.wav hard.wav
chmod 0444 ro.wav
refused ro.wav "'ro.wav' is read-only"
same ro.wav
ln -f hard.wav hard2.wav
refused hard.wav "has 1 other name(s) (hard links)"
same hard.wav
ln -sf hard.wav sym.wav
refused sym.wav "is a symbolic link (to 'hard.wav')"
ln -sf nowhere.wav dangling.wav
refused dangling.wav "is a symbolic link (to 'nowhere.wav')"
[[ -L dangling.wav && ! -e nowhere.wav ]] || fail "the dangling link changed"
"$vexhost" render "$pack" limiter in.wav ro.wav --force >/dev/null || fail "--force on ro.wav"
[[ $(head -c 4 ro.wav) == RIFF ]] || fail "--force did not replace ro.wav"
# Another user's file in one's own folder: as a user this test makes (the
# suite runs as root, which may write anything); skipped where it cannot.
if [[ $(id -u) == 0 ]] && command -v useradd >/dev/null && command -v runuser >/dev/null; then
    user=vexlow-render-test
    id "$user" >/dev/null 2>&1 || useradd --no-create-home --shell /bin/false "$user"
    mkdir -p theirs
    older theirs/other.wav
    cp in.wav theirs/in.wav
    chmod 0777 theirs
    chmod 0666 theirs/other.wav
    set +e
    runuser -u "$user" -- "$vexhost" render "$pack" limiter theirs/in.wav theirs/other.wav \
        >theirs.txt 2>&1
    code=$?
    set -e
    [[ $code == 8 ]] || fail "another user's file: exit $code: $(cat theirs.txt)"
    grep -q "belongs to another user (uid 0).*--force" theirs.txt || fail "$(cat theirs.txt)"
    [[ $(cat theirs/other.wav) == "older theirs/other.wav" ]] || fail "theirs/other.wav replaced"
    # In a folder with the sticky bit, not even --force: the system would
    # refuse the move at the end, and the file's second link would stay.
    chmod 1777 theirs
    set +e
    runuser -u "$user" -- "$vexhost" render "$pack" limiter theirs/in.wav theirs/other.wav \
        --force >theirs.txt 2>&1
    code=$?
    set -e
    [[ $code == 8 ]] || fail "another user's file, sticky folder: exit $code: $(cat theirs.txt)"
    grep -q "in a folder whose sticky bit lets only its owner replace it" theirs.txt ||
        fail "$(cat theirs.txt)"
    [[ -z $(cd theirs && leftovers) ]] || fail "the sticky folder holds $(cd theirs && leftovers)"
    [[ $(cat theirs/other.wav) == "older theirs/other.wav" ]] || fail "theirs/other.wav replaced"
else
    echo "not root (or no useradd): another user's file is not tried"
fi

# Every stop signal ends a render promptly, also one that waits on a stalled
# standard input (its header read, the outputs' temporary files made), with
# exit code 128 + the signal's number, and removes its temporary files. The
# render runs with every signal at its default (a background job of a script
# starts with SIGINT and SIGQUIT ignored, which vexhost keeps ignored).
with_signals() {
    exec python3 -c 'import os, signal, sys
for s in (signal.SIGINT, signal.SIGQUIT, signal.SIGPIPE): signal.signal(s, signal.SIG_DFL)
os.execvp(sys.argv[1], sys.argv[1:])' "$@"
}
# Running, not a zombie yet to be waited for.
alive() {
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
    [[ $state != Z* ]]
}
for sig in INT TERM HUP QUIT PIPE USR1 USR2 ALRM XCPU; do
    mkfifo stall.fifo
    with_signals "${limiter[@]}" --in - --out "Output 1=s.wav" --plot s.svg <stall.fifo \
        >stall.txt 2>&1 &
    pid=$!
    exec 3>stall.fifo
    head -c 4000 in.wav >&3
    for _ in $(seq 100); do
        [[ $(leftovers | wc -l) == 2 ]] && break
        sleep 0.05
    done
    [[ $(leftovers | wc -l) == 2 ]] || fail "$sig: the render made no temporary files: $(cat stall.txt)"
    kill -$sig $pid
    for _ in $(seq 100); do alive $pid || break; sleep 0.05; done
    if alive $pid; then
        kill -KILL $pid
        fail "SIG$sig did not end a render that reads a stalled standard input"
    fi
    set +e
    wait $pid
    code=$?
    set -e
    exec 3>&-
    rm -f stall.fifo
    want=$((128 + $(kill -l $sig)))
    [[ $code == "$want" ]] || fail "SIG$sig: exit $code, not $want: $(cat stall.txt)"
    grep -q "interrupted by SIG$sig; the unfinished output files are removed" stall.txt ||
        fail "SIG$sig: $(cat stall.txt)"
    [[ -z $(leftovers) ]] || fail "SIG$sig left: $(leftovers)"
done

# SIGKILL in the middle, then a render to the same names.
older o.wav o.svg
"${limiter[@]}" --in long.flac --block 1 --out "Output 1=o.wav" --plot o.svg >/dev/null 2>&1 &
pid=$!
for _ in $(seq 400); do
    [[ $(leftovers | wc -l) == 2 ]] && break
    sleep 0.05
done
sleep 0.1
kill -KILL $pid
wait $pid 2>/dev/null || true
same o.wav o.svg
left=$(leftovers)
[[ $(wc -l <<<"$left") == 2 ]] || fail "after SIGKILL: '$left', not two files"
"${limiter[@]}" --in short.wav --out "Output 1=o.wav" --plot o.svg >again.txt 2>&1 ||
    fail "the render after SIGKILL: $(cat again.txt)"
for name in $left; do
    grep -qF "'${name#./}'" again.txt || fail "the render after SIGKILL does not name $name"
    [[ -e $name ]] || fail "the render after SIGKILL deleted $name"
done
[[ $(leftovers) == "$left" ]] || fail "the leftovers changed: $(leftovers)"

# A summary that cannot be written (a full disk) fails the render, with
# the outputs in place.
set +e
"$vexhost" render "$pack" limiter short.wav full.wav >/dev/full 2>full.txt
code=$?
set -e
[[ $code == 8 ]] || fail "the summary to /dev/full: exit $code: $(cat full.txt)"
grep -q "^vexhost render: cannot write to standard output (the outputs are written, the summary is not)$" full.txt ||
    fail "the summary to /dev/full: $(cat full.txt)"
[[ $(head -c 4 full.wav) == RIFF ]] || fail "the summary to /dev/full: no full.wav"

# Names that are not UTF-8, and markup characters, in a well-formed plot.
odd=$'odd \xff\xc3<&>.wav'
cp in.wav "$odd"
"${limiter[@]}" --in "$odd" --out $'Output 1=o\xe2\x82.wav' --plot odd.svg >/dev/null 2>&1 ||
    fail "the render of odd names"
if command -v xmllint >/dev/null; then
    xmllint --noout odd.svg || fail "odd.svg is not well-formed"
else
    echo "xmllint not installed: odd.svg is not parsed"
fi
iconv -f UTF-8 -t UTF-8 odd.svg >/dev/null || fail "odd.svg is not UTF-8"
# doc writes standard output only; past the size limit it says so.
set +e
(ulimit -f 4 && exec "$vexhost" doc "$pack" >reference.md) 2>doc.txt
code=$?
set -e
[[ $code == 1 ]] || fail "doc past ulimit -f: exit $code, not 1: $(cat doc.txt)"
grep -q "^vexhost doc: cannot write the reference to standard output$" doc.txt ||
    fail "doc past ulimit -f: $(cat doc.txt)"
echo "render_files: all cases pass"

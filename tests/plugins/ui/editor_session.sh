# shellcheck shell=bash
# Sourced by the editor checks and tools/editor_shots.sh: a display nobody
# here drew for (Xvfb with Mesa's software OpenGL), a JACK server with the
# dummy backend and jack_metro's clicks, and jalv.gtk3 showing a plugin's
# editor, its output controls printed (--print-controls).
#   editor_begin WORK           Xvfb and jackd of their own, in folder WORK
#   editor_open URI [ARGS...]   jalv.gtk3 on the plugin, the clicks on its
#                               inputs; sets editor_window (its X window id)
#   editor_shot FILE            the editor's window as a PNG
#   editor_close                jalv stopped (its log is WORK/jalv.out)
#   editor_end                  everything stopped
# editor_missing prints what of this is not installed (nothing: all there).
editor_tools=(Xvfb xdotool import jalv.gtk3 jackd jack_metro jack_connect jack_lsp)

editor_missing() {
    local tool
    for tool in "${editor_tools[@]}"; do
        command -v "$tool" >/dev/null 2>&1 || echo "$tool"
    done
}

editor_xvfb_pid="" editor_jack_pid="" editor_metro_pid="" editor_jalv_pid="" editor_window=""

editor_begin() {
    editor_work=$1
    mkdir -p "$editor_work"
    # The display's number, chosen by Xvfb and written to a pipe.
    local fifo=$editor_work/display
    rm -f "$fifo"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >"$editor_work/xvfb.log" 2>&1 &
    editor_xvfb_pid=$!
    local number
    read -r -t 20 number <"$fifo" || { echo "Xvfb did not start:"; cat "$editor_work/xvfb.log"; return 1; }
    export DISPLAY=:$number
    # Mesa's software rasterizer: the same pixels on every machine with it.
    export LIBGL_ALWAYS_SOFTWARE=1
    export JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
    export JACK_DEFAULT_SERVER=vexlow-editor-$$-$number
    jackd --no-realtime -t 10000 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 -C 2 -P 2 \
        >"$editor_work/jackd.log" 2>&1 &
    editor_jack_pid=$!
    editor_poll jack_lsp || { echo "jackd did not start:"; cat "$editor_work/jackd.log"; return 1; }
    jack_metro -n metro -b 300 -f 440 -A 0.9 -D 100 >"$editor_work/metro.log" 2>&1 &
    editor_metro_pid=$!
    editor_poll editor_has_ports metro || { echo "jack_metro did not start"; return 1; }
}

# Polls, a bounded number of times (10 s), until "$@" succeeds.
editor_poll() {
    local i
    for ((i = 0; i < 200; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    return 1
}

editor_has_ports() { jack_lsp "$1:" | grep -q "^$1:"; }

editor_open() {
    local uri=$1
    shift
    # jalv.gtk3 runs until it is stopped; a hang is bounded all the same.
    # Its lines are written as they come (stdbuf), for the checks to read.
    timeout -k 5 120 stdbuf -oL jalv.gtk3 -n vexlow -x --print-controls "$@" "$uri" \
        >"$editor_work/jalv.out" 2>"$editor_work/jalv.err" &
    editor_jalv_pid=$!
    editor_poll editor_has_ports vexlow || { echo "jalv.gtk3 did not start:"; cat "$editor_work/jalv.err"; return 1; }
    local port
    while read -r port; do
        jack_connect metro:300_bpm "$port" || true
    done < <(jack_lsp vexlow: | grep ':lv2_in_')
    # The editor's window: the one of the plugin's name.
    editor_window=""
    local i
    for ((i = 0; i < 100; i++)); do
        [ -z "$editor_window" ] || break
        editor_window=$(xdotool search --onlyvisible --name "Vexlow" 2>/dev/null | head -n 1) || true
        [ -n "$editor_window" ] || sleep 0.1
    done
    [ -n "$editor_window" ] || { echo "no editor window"; cat "$editor_work/jalv.err"; return 1; }
    # Its first frames drawn.
    sleep 1
}

editor_shot() {
    import -window "$editor_window" "$1"
}

editor_close() {
    if [ -n "$editor_jalv_pid" ]; then
        kill "$editor_jalv_pid" 2>/dev/null || true
        wait "$editor_jalv_pid" 2>/dev/null || true
    fi
    editor_jalv_pid=""
}

editor_end() {
    editor_close
    local pid
    for pid in $editor_metro_pid $editor_jack_pid $editor_xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    editor_metro_pid="" editor_jack_pid="" editor_xvfb_pid=""
    if [ -n "${JACK_DEFAULT_SERVER:-}" ]; then
        rm -f /dev/shm/jack_"$JACK_DEFAULT_SERVER"_* /dev/shm/jack_sem.*_"$JACK_DEFAULT_SERVER"_*
    fi
}

#!/usr/bin/env bash
# When the X server goes away while the game runs, the game ends within a second with one
# line naming the lost display and status 1: once while it waits for a press, once in the
# middle of the two-second pause after a lost ball.
#   lost_display.sh <path to picoran>
set -u
game=$1
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
cp "$game" "$work/picoran"

fail() { echo "FAIL: $*"; exit 1; }

run_case() {
    local name=$1 shoot=$2
    # -displayfd picks a free display and tells which.
    Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$work/display" 2>/dev/null &
    local xvfb=$!
    pids+=("$xvfb")
    for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
    local display=":$(head -n1 "$work/display")"
    [[ "$display" != ":" ]] || fail "$name: Xvfb did not start"

    DISPLAY=$display "$work/picoran" 2>"$work/stderr" &
    local game_pid=$!
    pids+=("$game_pid")
    # The launcher on the screen's bottom edge: its guide post is at columns 130 to 134.
    for _ in $(seq 100); do
        DISPLAY=$display xdotool search --name '^ピコラン$' >/dev/null 2>&1 && break
        sleep 0.05
    done
    sleep 0.5
    if [[ $shoot == yes ]]; then
        # The shortest pull: the ball is lost after 31 ticks and the game pauses two seconds.
        DISPLAY=$display xdotool mousemove 132 764 click 1
        sleep 0.4
        DISPLAY=$display xdotool click 1
        sleep 1.5
    fi
    kill -TERM "$xvfb"
    local start
    start=$(date +%s%N)
    local status=""
    for _ in $(seq 60); do
        if ! kill -0 "$game_pid" 2>/dev/null; then
            wait "$game_pid"
            status=$?
            break
        fi
        sleep 0.05
    done
    local elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
    [[ -n "$status" ]] || fail "$name: still running 3 s after the display went away"
    [[ $status -eq 1 ]] || fail "$name: exit status $status, not 1"
    (( elapsed <= 1000 )) || fail "$name: took $elapsed ms to end"
    local lines
    lines=$(grep -c . "$work/stderr")
    [[ $lines -eq 1 ]] || fail "$name: $lines lines on stderr: $(cat "$work/stderr")"
    grep -q "lost the X display $display" "$work/stderr" || fail "$name: stderr: $(cat "$work/stderr")"
    echo "ok: $name: ended in $elapsed ms with status 1: $(cat "$work/stderr")"
}

run_case "while waiting" no
run_case "inside the pause" yes

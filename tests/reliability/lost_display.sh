#!/usr/bin/env bash
# When the X server goes away while the game runs, the game ends within a second with one
# line naming the lost display and status 1: once while it waits for a press, once in the
# middle of the two-second pause after a lost ball.
#   lost_display.sh <path to picoran>
set -u
source "$(dirname "$0")/run_on_xvfb.sh" "$1"

run_case() {
    local name=$1 shoot=$2
    start_xvfb
    start_game
    if [[ $shoot == yes ]]; then
        # The shortest pull: the ball is lost after 31 ticks and the game pauses two seconds.
        DISPLAY=$display xdotool mousemove 132 764 click 1
        sleep 0.4
        DISPLAY=$display xdotool click 1
        sleep 1.5
    fi
    kill -TERM "$xvfb"
    wait_for_end 30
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

#!/usr/bin/env bash
# When the desktop session ends the program (SIGTERM, as a session manager or `kill` sends),
# it takes the same road as its own exit: status 0, no window left, the settings untouched.
#   session_end.sh <path to picoran>
set -u
game=$1
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

cp "$game" "$work/picoran"
printf '[INFORMATION]\r\nHiScore=30\r\n' > "$work/picoran.ini"
cp "$work/picoran.ini" "$work/before.ini"

Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
display=":$(head -n1 "$work/display")"
[[ "$display" != ":" ]] || fail "Xvfb did not start"

DISPLAY=$display "$work/picoran" 2>"$work/stderr" &
game_pid=$!
pids+=("$game_pid")
for _ in $(seq 100); do
    DISPLAY=$display xdotool search --name '^ピコラン$' >/dev/null 2>&1 && break
    sleep 0.05
done
sleep 0.5
# A pull under way, so that the end comes in the middle of a game.
DISPLAY=$display xdotool mousemove 132 764 click 1
sleep 0.3
DISPLAY=$display xwininfo -root -tree | grep -q '"Form1"' || fail "the game's windows never showed"

kill -TERM "$game_pid"
status=""
for _ in $(seq 40); do
    if ! kill -0 "$game_pid" 2>/dev/null; then
        wait "$game_pid"
        status=$?
        break
    fi
    sleep 0.05
done
[[ -n "$status" ]] || fail "still running 2 s after SIGTERM"
[[ $status -eq 0 ]] || fail "exit status $status, not 0: $(cat "$work/stderr")"
cmp -s "$work/picoran.ini" "$work/before.ini" || fail "the settings file changed"
DISPLAY=$display xwininfo -root -tree | grep -E '"Form1"|"ピコラン"' && fail "a window of the game is left"
echo "ok: SIGTERM during a pull ended the game with status 0, settings untouched, no window left"

#!/usr/bin/env bash
# When the desktop session ends the program (SIGTERM, as a session manager or `kill` sends),
# it takes the same road as its own exit: status 0, no window left, the settings untouched.
#   session_end.sh <path to picoran>
set -u
source "$(dirname "$0")/run_on_xvfb.sh" "$1"

printf '[INFORMATION]\r\nHiScore=30\r\n' > "$work/picoran.ini"
cp "$work/picoran.ini" "$work/before.ini"
start_xvfb
start_game
# A pull under way, so that the end comes in the middle of a game.
DISPLAY=$display xdotool mousemove 132 764 click 1
sleep 0.3
DISPLAY=$display xwininfo -root -tree | grep -q '"Form1"' || fail "the game's windows never showed"

kill -TERM "$game_pid"
wait_for_end 20
[[ -n "$status" ]] || fail "still running 2 s after SIGTERM"
[[ $status -eq 0 ]] || fail "exit status $status, not 0: $(cat "$work/stderr")"
cmp -s "$work/picoran.ini" "$work/before.ini" || fail "the settings file changed"
DISPLAY=$display xwininfo -root -tree | grep -E '"Form1"|"ピコラン"' && fail "a window of the game is left"
echo "ok: SIGTERM during a pull ended the game with status 0, settings untouched, no window left"

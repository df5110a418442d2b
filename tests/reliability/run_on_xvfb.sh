# Shared by the reliability scripts: a private copy of the game on an X server of its own,
# and every process started here ended by its id when the script ends.
#   source run_on_xvfb.sh <path to picoran>   sets $work, and offers the functions below

game=$1
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A copy, so that its settings file lands in $work.
cp "$game" "$work/picoran"

# Starts Xvfb on a free display (it picks one and tells which): sets $display and $xvfb.
start_xvfb() {
    rm -f "$work/display"
    Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$work/display" 2>/dev/null &
    xvfb=$!
    pids+=("$xvfb")
    for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
    display=":$(head -n1 "$work/display")"
    [[ "$display" != ":" ]] || fail "Xvfb did not start"
}

# Starts the game on $display, its stderr in $work/stderr, and waits for the board: sets $game_pid.
start_game() {
    DISPLAY=$display "$work/picoran" 2>"$work/stderr" &
    game_pid=$!
    pids+=("$game_pid")
    for _ in $(seq 100); do
        DISPLAY=$display xdotool search --name '^ピコラン$' >/dev/null 2>&1 && break
        sleep 0.05
    done
    sleep 0.5
}

# Waits up to the given tenths of a second for the game to end: sets $status ("" when it
# did not) and $elapsed (milliseconds since the call).
wait_for_end() {
    local start
    start=$(date +%s%N)
    status=""
    for _ in $(seq $(( $1 * 2 ))); do
        if ! kill -0 "$game_pid" 2>/dev/null; then
            wait "$game_pid"
            status=$?
            break
        fi
        sleep 0.05
    done
    elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
}

#!/usr/bin/env bash
# Without any display the game says so in one line and ends with status 1, instead of the
# toolkit's plugin abort; the same for a display that cannot be opened.
#   no_display.sh <path to picoran>
set -u
game=$1
check() {
    local name=$1 expected=$2
    shift 2
    local output status
    output=$(env -u QT_QPA_PLATFORM "$@" "$game" 2>&1)
    status=$?
    [[ $status -eq 1 ]] || { echo "FAIL: $name: status $status"; exit 1; }
    [[ $(printf '%s\n' "$output" | grep -c .) -eq 1 ]] || { echo "FAIL: $name: $output"; exit 1; }
    [[ $output == *"$expected"* ]] || { echo "FAIL: $name: $output"; exit 1; }
    echo "ok: $name: $output"
}
check "no display" "neither DISPLAY nor WAYLAND_DISPLAY" env -u DISPLAY -u WAYLAND_DISPLAY
check "Wayland without XWayland" "DISPLAY is not set" env -u DISPLAY WAYLAND_DISPLAY=wayland-0
check "unreachable display" "cannot open the X display :97" env DISPLAY=:97

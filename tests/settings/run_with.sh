#!/usr/bin/env bash
# Runs settings tests under a condition that a plain run as root lacks:
#   run_with.sh unprivileged BINARY FILTER   as the user nobody, whom permission bits bind
#   run_with.sh small-disk BINARY FILTER     with a small file system of their own to fill,
#                                            mounted in a private mount namespace
# PICORAN_SETTINGS_STRICT makes a test that would skip fail instead, and a filter that selects
# no test fails too, so that these runs prove what they name. Exits with 77 (skipped) when the
# condition cannot be had: unprivileged needs root (as anyone else the plain run has already
# run those tests), small-disk needs root or user namespaces.
set -uo pipefail
if [[ $# -ne 3 ]]; then
    echo "usage: $0 unprivileged|small-disk BINARY FILTER" >&2
    exit 2
fi
mode=$1 binary=$2 filter=$3
export PICORAN_SETTINGS_STRICT=1
export QT_QPA_PLATFORM=offscreen

scratch=$(mktemp -d "${TMPDIR:-/tmp}/picoran-run-with-XXXXXX") || exit 1
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT

# Runs the tests and insists that some ran.
run() {
    "$@" --gtest_filter="$filter" 2>&1 | tee "$scratch/output"
    local status=${PIPESTATUS[0]}
    if grep -q '^\[  PASSED  \] 0 tests' "$scratch/output"; then
        echo "FAIL: the filter $filter selects no test" >&2
        return 1
    fi
    return "$status"
}

case $mode in
unprivileged)
    if [[ $(id -u) -ne 0 ]]; then
        echo "skipped: only root can become nobody; as $(id -un) the plain run ran these tests"
        exit 77
    fi
    user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    # The tests' scratch folders go where nobody may write; the binary is copied there when
    # nobody cannot reach it where it was built.
    work="$scratch/work"
    chmod 755 "$scratch" && mkdir "$work" && chown nobody:nogroup "$work" && chmod 700 "$work"
    if ! "${user[@]}" test -x "$binary"; then
        cp "$binary" "$scratch/" && chmod 755 "$scratch/$(basename "$binary")"
        binary="$scratch/$(basename "$binary")"
    fi
    run "${user[@]}" env -u XDG_RUNTIME_DIR HOME="$work" TMPDIR="$work" TEST_TMPDIR="$work" "$binary"
    ;;
small-disk)
    disk="$scratch/disk"
    mkdir "$disk"
    namespace=(unshare --mount --propagation private)
    [[ $(id -u) -ne 0 ]] && namespace=(unshare --map-root-user --mount --propagation private)
    if ! "${namespace[@]}" true 2>/dev/null; then
        echo "skipped: cannot make a private mount namespace here (needs root or user namespaces)"
        exit 77
    fi
    # 256 KiB is soon filled; the mount goes with the namespace when the tests end. It is sticky,
    # as /tmp is: a folder others may move things in is no folder the game saves in.
    run "${namespace[@]}" sh -c 'mount -t tmpfs -o size=256k,mode=1777 picoran-small-disk "$1" &&
                                 shift && exec "$@"' sh "$disk" \
        env PICORAN_SMALL_DISK="$disk" "$binary"
    ;;
*)
    echo "unknown condition $mode" >&2
    exit 2
    ;;
esac

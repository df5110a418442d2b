#!/usr/bin/env bash
# Runs a Windows program of the build under Wine, headless, in the build's own prefix, which is
# made on first use. Every headless run shares that prefix; the desktop tests keep theirs apart,
# since a Wine session begun without a display never serves a display well.
#   wine_run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No .NET or HTML engine is asked for, so none is offered for download when the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Wine names a program's files on the Unix side in the characters of the Unix locale: without
# a UTF-8 one (LANG unset is plain ASCII) a file or folder named in Japanese cannot be made at
# all. Every run takes the same locale, whatever the caller's.
unset LANGUAGE
export LC_ALL=C.UTF-8
mkdir -p "$(dirname "$prefix")"
# Tests start side by side; the first one makes the prefix while the others wait for it.
exec 9>"$prefix.lock"
flock 9
if [[ ! -f $prefix/system.reg ]]; then
    wine wineboot --init >"$prefix.log" 2>&1
fi
flock -u 9
exec 9>&-
# The prefix's server and the system's own processes it starts outlive the program for a
# while; they must not hold on to the caller's output, or a test waits for them to end. So the
# program writes into files, handed on once it has ended.
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
run() {
    status=0
    wine "$@" </dev/null >"$out" 2>"$err" || status=$?
}
run "$@"
# A program that failed without a word of its own, or with only Wine's, never ran: Wine could
# not start it (a busy machine now and then refuses it a process). That is tried once more, and
# said; a program that fails of itself fails again.
if [[ $status -ne 0 && ! -s $out ]] && { [[ ! -s $err ]] || grep -q '^wine' "$err"; }; then
    echo "wine_run.sh: Wine did not start $1 (status $status); trying once more" >&2
    cat "$err" >&2
    run "$@"
fi
cat "$out"
cat "$err" >&2
exit "$status"

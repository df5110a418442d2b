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
mkdir -p "$(dirname "$prefix")"
# Tests start side by side; the first one makes the prefix while the others wait for it.
exec 9>"$prefix.lock"
flock 9
if [[ ! -f $prefix/system.reg ]]; then
    wine wineboot --init >"$prefix.log" 2>&1
fi
flock -u 9
exec 9>&-
# The prefix's server outlives the program for a moment; started here apart from the program's
# output, it keeps no test waiting for that output to close.
server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
"$server" </dev/null >/dev/null 2>&1 || true
exec wine "$@"

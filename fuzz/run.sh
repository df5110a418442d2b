#!/usr/bin/env bash
# Builds the settings fuzz target with clang in the given folder and runs it for a while.
#   fuzz/run.sh BUILD_DIR [SECONDS]     (SECONDS defaults to 30)
# The seed corpus in fuzz/corpus stays as it is; what the run finds goes to BUILD_DIR/corpus,
# and an input that breaks something to BUILD_DIR/crash-* (the exit status is then non-zero).
set -euo pipefail
if [[ $# -lt 1 ]]; then
    echo "usage: $0 BUILD_DIR [SECONDS]" >&2
    exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
dir="$1"
seconds="${2:-30}"
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"

cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DPICORAN_FUZZ=ON >/dev/null
cmake --build "$dir" --target settings_fuzz -j "$(nproc)"

mkdir -p "$dir/corpus"
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "$dir/settings_fuzz" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
    -dict="$here/settings.dict" -print_final_stats=1 -artifact_prefix="$dir/" \
    "$dir/corpus" "$here/corpus"

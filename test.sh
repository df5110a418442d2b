#!/usr/bin/env bash
# Installs what is missing (test tools included), builds with tests and runs them all.
#   ./test.sh            every test: the headless unit tests and the desktop tests on Xvfb, then
#                        the same for the Windows build under Wine
#   ./test.sh --sanitize the Linux tests under AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
picoran_install_packages "${PICORAN_RUN_PACKAGES[@]}" "${PICORAN_TEST_PACKAGES[@]}" \
                         "${PICORAN_DESKTOPS_PACKAGES[@]}"

dir=build
options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON)
if [[ "${1:-}" == "--sanitize" ]]; then
    dir=build-sanitize
    options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DPICORAN_SANITIZE=ON)
    export ASAN_OPTIONS=detect_leaks=0
fi
picoran_build "$dir" "${options[@]}"

# Runs a build's tests; when some fail, their output is shown once more at the end, where a
# long run's last lines are what a reader sees first.
run_tests() {
    local status=0
    (cd "$1" && ctest --output-on-failure -j "$(nproc)") || status=$?
    if [[ $status -ne 0 && -f $1/Testing/Temporary/LastTest.log ]]; then
        echo "=== The output of the tests that failed in $1"
        awk '/^[0-9]+\/[0-9]+ Testing: / { block = ""; keep = 1 }
             keep { block = block $0 "\n" }
             /^Test Failed\./ && keep { printf "%s", block; keep = 0 }
             /^Test Passed\./ { keep = 0 }' "$1/Testing/Temporary/LastTest.log"
    fi
    return "$status"
}

# A short run of the settings fuzz target under AddressSanitizer and UndefinedBehaviorSanitizer.
fuzz/run.sh build-fuzz 20
run_tests "$dir"

# The Windows leg: picoran.exe and its tests cross-built, the unit tests and the desktop cases
# run under Wine. The sanitizers are the Linux build's; that run leaves this leg out.
if [[ "${1:-}" != "--sanitize" ]]; then
    ./build-windows.sh --tests
    status=0
    run_tests build-windows || status=$?
    # The unit tests' Wine session outlives them for a moment; it is ended here, and only it.
    WINEPREFIX="$(pwd)/build-windows/wine" "$(command -v wineserver || echo /usr/lib/wine/wineserver)" -k || true
    exit "$status"
fi

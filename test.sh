#!/usr/bin/env bash
# Installs what is missing (test tools included), builds with tests and runs them all.
#   ./test.sh            every test: the headless unit tests and the desktop tests on Xvfb, then
#                        the same for the Windows build under Wine
#   ./test.sh --sanitize the Linux tests under AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
picoran_install_packages "${PICORAN_RUN_PACKAGES[@]}" "${PICORAN_TEST_PACKAGES[@]}"

dir=build
options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON)
if [[ "${1:-}" == "--sanitize" ]]; then
    dir=build-sanitize
    options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DPICORAN_SANITIZE=ON)
    export ASAN_OPTIONS=detect_leaks=0
fi
picoran_build "$dir" "${options[@]}"
# A short run of the settings fuzz target under AddressSanitizer and UndefinedBehaviorSanitizer.
fuzz/run.sh build-fuzz 20
(cd "$dir" && ctest --output-on-failure -j "$(nproc)")

# The Windows leg: picoran.exe and its tests cross-built, the unit tests and the desktop cases
# run under Wine. The sanitizers are the Linux build's; that run leaves this leg out.
if [[ "${1:-}" != "--sanitize" ]]; then
    ./build-windows.sh --tests
    status=0
    (cd build-windows && ctest --output-on-failure -j "$(nproc)") || status=$?
    # The unit tests' Wine session outlives them for a moment; it is ended here, and only it.
    WINEPREFIX="$(pwd)/build-windows/wine" "$(command -v wineserver || echo /usr/lib/wine/wineserver)" -k || true
    exit "$status"
fi

#!/usr/bin/env bash
# Installs what is missing and cross-builds the Windows program, build-windows/picoran.exe: one
# file, statically linked, that runs on 64-bit Windows 10 and later.
#   ./build-windows.sh           the program alone
#   ./build-windows.sh --tests   the program and its tests, which then run under Wine:
#                                ctest --test-dir build-windows
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
testing=OFF
packages=("${PICORAN_WINDOWS_PACKAGES[@]}")
if [[ "${1:-}" == "--tests" ]]; then
    testing=ON
    packages+=("${PICORAN_WINDOWS_TEST_PACKAGES[@]}" "${PICORAN_TEST_PACKAGES[@]}")
fi
picoran_install_packages --no-install-recommends "${packages[@]}"
picoran_build build-windows --toolchain cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
              -DBUILD_TESTING="$testing"
echo "Built $(pwd)/build-windows/picoran.exe"

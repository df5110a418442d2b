#!/usr/bin/env bash
# Installs what is missing and cross-builds the Windows program, build-windows/picoran.exe: one
# file, statically linked, that runs on 64-bit Windows 10 and later; and what a player downloads,
# build-windows/picoran-VERSION-windows-x64.zip and the installer picoran-VERSION-x64.msi.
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
# The release's version, as the newest entry of debian/changelog has it (no epoch, no revision).
version=$(sed -n '1s/^[^(]*(\([0-9]*:\)\{0,1\}\([^)-]*\).*/\2/p' debian/changelog)
for file in picoran.exe "picoran-$version-windows-x64.zip" "picoran-$version-x64.msi"; do
    [[ -f build-windows/$file ]] || { echo "build-windows/$file was not made" >&2; exit 1; }
    echo "Built $(pwd)/build-windows/$file"
done

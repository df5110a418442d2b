#!/usr/bin/env bash
# Installs what is missing, builds a Release build into build/ and starts the game.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
picoran_install_packages "${PICORAN_RUN_PACKAGES[@]}"
# A build/ that test.sh has configured keeps its tests and builds them too, so that ctest there
# never runs test programs older than the game; a new one is a plain Release build.
if [[ -f build/CMakeCache.txt ]]; then
    picoran_build build
else
    picoran_build build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
fi
exec ./build/picoran "$@"

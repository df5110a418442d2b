#!/usr/bin/env bash
# Installs what is missing, builds a Release build into build/ and starts the game.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
picoran_install_packages "${PICORAN_RUN_PACKAGES[@]}"
picoran_build build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
exec ./build/picoran "$@"

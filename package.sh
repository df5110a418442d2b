#!/usr/bin/env bash
# Installs what is missing, builds a Release build into build-package/ and makes the Debian
# package of it there with cpack.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
picoran_install_packages "${PICORAN_RUN_PACKAGES[@]}" "${PICORAN_PACKAGE_PACKAGES[@]}"
picoran_build build-package -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
(cd build-package && cpack)

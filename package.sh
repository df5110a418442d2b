#!/usr/bin/env bash
# Installs what is missing and builds the Debian package with dpkg-buildpackage from debian/:
# the files of the source (those git tracks, in a checkout) are copied into
# FOLDER/picoran-VERSION and built there, so the package, its source and the build's records
# land in FOLDER, and a build folder of the checkout is never part of the source.
#   ./package.sh           FOLDER is build-package: build-package/picoran_VERSION_ARCH.deb
#   ./package.sh FOLDER    another folder, made afresh
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
out=${1:-build-package}
picoran_install_packages --no-install-recommends "${PICORAN_PACKAGE_PACKAGES[@]}"
# The build dependencies as debian/control lists them.
if ! dpkg-checkbuilddeps >/dev/null 2>&1; then
    sudo=()
    [[ $(id -u) -ne 0 ]] && sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -q --no-install-recommends ./
fi

version=$(dpkg-parsechangelog -S Version)
source=$out/picoran-${version%%-*}
rm -rf "$out"
mkdir -p "$source"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # What a clone has: the tracked files, as they are now, less any deleted since.
    git ls-files -z | while IFS= read -r -d '' file; do
        [[ -e $file || -L $file ]] && printf '%s\0' "$file"
    done | tar --null -T - -cf - | tar -xf - -C "$source"
else
    tar --exclude='./build' --exclude='./build-*' -cf - . | tar -xf - -C "$source"
fi
(cd "$source" && dpkg-buildpackage -us -uc -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}")
rm -rf "$source"
echo "Built $(pwd)/$out/picoran_${version}_$(dpkg --print-architecture).deb"

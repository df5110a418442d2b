# Shared set-up of run.sh and test.sh: Debian packages and the CMake build.

# Qt's CMake package looks for xkbcommon's headers, which qt6-base-dev does not bring.
PICORAN_RUN_PACKAGES=(build-essential cmake qt6-base-dev libxcb1-dev libxkbcommon-dev libgl-dev
                      libfontconfig-dev
                      fonts-ipafont-mincho fonts-ipafont-gothic fonts-liberation)
# PICORAN_RELEASE names the release the lists are for, this machine's unless set
# (scripts/other_release.py sets it for the other release's root).
PICORAN_RELEASE=${PICORAN_RELEASE:-$(. /etc/os-release && echo "${VERSION_CODENAME:-$ID}")}
# The native Wayland host: LayerShellQt for Qt 6 and the toolkit's Wayland platform, built and
# run on the releases that package them (Debian 13 on); elsewhere the game builds without
# that host.
PICORAN_LAYER_SHELL_PACKAGES=(qt6-wayland qt6-wayland-dev liblayershellqtinterface-dev)
# A virtual pointer client that makes a pointer device for each command, for the case of the
# game through XWayland on a headless sway while the compositor's pointer comes and goes
# (tests/desktop/xwayland_input_cases.py): wlrctl is packaged from Debian 13 on.
PICORAN_VIRTUAL_POINTER_PACKAGES=(wlrctl)
[[ $PICORAN_RELEASE == bookworm ]] || PICORAN_RUN_PACKAGES+=("${PICORAN_LAYER_SHELL_PACKAGES[@]}")
# dpkg-buildpackage and its helpers; package.sh installs the rest of debian/control's build
# dependencies, which are those of the game.
PICORAN_PACKAGE_PACKAGES=(dpkg-dev debhelper)
# git: the package test of the source lists a clone's files, also in the other release's root.
PICORAN_TEST_PACKAGES=(libgtest-dev xvfb openbox tint2 xdotool x11-utils x11-xserver-utils
                       python3-pil python3-xlib
                       imagemagick desktop-file-utils appstream python3
                       clang libclang-rt-dev
                       "${PICORAN_PACKAGE_PACKAGES[@]}" lintian man-db debootstrap
                       git)
# The desktops the desktop tests run the game on (tests/desktop/desktops.py), and what its
# probe builds with; labwc only where Debian has it (13 on).
PICORAN_DESKTOPS_PACKAGES=(mutter kwin-wayland kwin-x11 weston xwayland xfwm4 fluxbox icewm
                           sway i3-wm
                           dbus-daemon util-linux gcc libxcb1-dev libxcb-shape0-dev)
# grim: the screenshots of the cases of the game's native Wayland path (Debian 13 on).
[[ $PICORAN_RELEASE == bookworm ]] ||
    PICORAN_DESKTOPS_PACKAGES+=(labwc grim "${PICORAN_VIRTUAL_POINTER_PACKAGES[@]}")
# The Windows build: the mingw-w64 cross compilers, GoogleTest's sources and wixl for the
# installer; and for its tests Wine (64-bit only) and the fonts its menus and boxes are drawn
# with. Installed without the packages they merely recommend, which the build and the tests do
# not use.
PICORAN_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64 googletest cmake python3 wixl)
PICORAN_WINDOWS_TEST_PACKAGES=(wine wine64 fonts-ipafont-gothic fonts-ipafont-mincho fonts-liberation)

# Installs the packages that are not installed yet, as root or through sudo; with
# --no-install-recommends first, without the packages they only recommend.
picoran_install_packages() {
    local options=()
    if [[ ${1:-} == --no-install-recommends ]]; then
        options=(--no-install-recommends)
        shift
    fi
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0
    local sudo=()
    [[ $(id -u) -ne 0 ]] && sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    # Through env, as sudo drops the caller's environment: without it debconf would ask its
    # questions on a terminal that nobody watches.
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${options[@]}" "${missing[@]}"
}

# Configures and builds into the given folder, on every core unless CMAKE_BUILD_PARALLEL_LEVEL
# says how many jobs.
picoran_build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" "$@"
    cmake --build "$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
}

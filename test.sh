#!/usr/bin/env bash
# Installs what is missing (test tools included), builds with tests and runs them all.
#   ./test.sh            every test, in three legs: the headless unit tests and the desktop
#                        tests on Xvfb; the same for the Windows build under Wine; and both of
#                        these again on the other Debian release (12 on 13, 13 on 12), in a
#                        root of its own kept in ~/.cache/picoran (scripts/other_release.py)
#   ./test.sh --sanitize the Linux tests under AddressSanitizer and UndefinedBehaviorSanitizer
# PICORAN_OTHER_RELEASE=0 leaves the other release's leg out. Every leg runs even when one
# before it failed; the summaries of all come last, and the exit status is the worst of them.
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL bound the jobs (every core by default).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
picoran_install_packages "${PICORAN_RUN_PACKAGES[@]}" "${PICORAN_TEST_PACKAGES[@]}" \
                         "${PICORAN_DESKTOPS_PACKAGES[@]}"

dir=build
options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON)
sanitize=false
if [[ "${1:-}" == "--sanitize" ]]; then
    sanitize=true
    dir=build-sanitize
    options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DPICORAN_SANITIZE=ON)
    export ASAN_OPTIONS=detect_leaks=0
fi

# Debian's own interpreter, as the tests' (it has the harness's modules), whatever python3
# comes first on the PATH.
python=/usr/bin/python3

# Runs a build's tests; when some fail, their output is shown once more at the end, where a
# long run's last lines are what a reader sees first. ctest's summary is kept for the end.
run_tests() {
    local status=0
    (cd "$1" && ctest --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}") |
        tee "$1/ctest-output.txt" || status=$?
    sed -n '/tests passed, .* tests failed out of/,$p' "$1/ctest-output.txt" >"$1/ctest-summary.txt"
    if [[ $status -ne 0 && -f $1/Testing/Temporary/LastTest.log ]]; then
        echo "=== The output of the tests that failed in $1"
        awk '/^[0-9]+\/[0-9]+ Testing: / { block = ""; keep = 1 }
             keep { block = block $0 "\n" }
             /^Test Failed\./ && keep { printf "%s", block; keep = 0 }
             /^Test Passed\./ { keep = 0 }' "$1/Testing/Temporary/LastTest.log"
    fi
    return "$status"
}

linux_leg() {
    picoran_build "$dir" "${options[@]}"
    # A short run of the settings fuzz target under AddressSanitizer and
    # UndefinedBehaviorSanitizer.
    fuzz/run.sh build-fuzz 20
    run_tests "$dir"
}

# picoran.exe and its tests cross-built, the unit tests and the desktop cases run under Wine.
windows_leg() {
    ./build-windows.sh --tests
    local status=0
    run_tests build-windows || status=$?
    # The unit tests' Wine session outlives them for a moment; it is ended here, and only it.
    WINEPREFIX="$(pwd)/build-windows/wine" "$(command -v wineserver || echo /usr/lib/wine/wineserver)" -k || true
    return "$status"
}

# Both legs again on the other Debian release, in its own root; it needs root for the mounts.
other_release_leg() {
    local sudo=()
    [[ $(id -u) -ne 0 ]] && sudo=(sudo)
    # Made by the user first, so that root makes no folder of the user's own cache.
    local cache=${XDG_CACHE_HOME:-$HOME/.cache}/picoran
    mkdir -p "$cache"
    "${sudo[@]}" env CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-}" \
        CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-}" \
        "$python" scripts/other_release.py --cache "$cache" --owner "$(id -u):$(id -g)" -- ./test.sh
}

# Each leg in a subshell of its own, so that a step that fails ends that leg alone. Its summary
# is what ctest said at the end of its run, kept in its build folder; the other release's are
# those of its own test.sh.
# Each leg is named with its release, as the other release's summaries come within these.
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-$ID}")
other=$("$python" scripts/other_release.py --which)
[[ -n $other ]] || echo "No other Debian release is known beside ${release}: that leg is left out"
legs=("Linux on $release")
$sanitize || legs+=("Windows on $release")
$sanitize || [[ ${PICORAN_OTHER_RELEASE:-1} == 0 || -z $other ]] || legs+=("All on $other")
worst=0
statuses=()
summaries=()
durations=()
for leg in "${legs[@]}"; do
    echo "=== ${leg}"
    case $leg in
        Linux*) run=linux_leg summary=$dir/ctest-summary.txt ;;
        Windows*) run=windows_leg summary=build-windows/ctest-summary.txt ;;
        *) run=other_release_leg summary=build-$other/build/test-summary.txt ;;
    esac
    rm -f "$summary"
    started=$SECONDS
    set +e
    (set -e; "$run")
    status=$?
    set -e
    durations+=("$((SECONDS - started))")
    statuses+=("$status")
    summaries+=("$summary")
    [[ $status -gt $worst ]] && worst=$status
done

for i in "${!legs[@]}"; do
    echo
    echo "=== ${legs[$i]}: exit status ${statuses[$i]} after ${durations[$i]} s"
    cat "${summaries[$i]}" 2>/dev/null || echo "(no tests ran)"
done | { mkdir -p "$dir" && tee "$dir/test-summary.txt"; }
exit "$worst"

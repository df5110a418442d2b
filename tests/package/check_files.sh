#!/usr/bin/env bash
# The files as the package installs them: the menu entry and the metainfo pass the freedesktop
# validators, the manual page reads without a warning, and the game sits in /usr/games.
#   check_files.sh PACKAGE.deb
set -u
deb=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root" || { echo "FAIL: cannot unpack $deb"; exit 1; }
failed=0
fail() { echo "FAIL: $*"; failed=1; }

[[ -x $root/usr/games/picoran ]] || fail "no executable /usr/games/picoran"
extra=$(find "$root/usr" -path "$root/usr/games" -prune -o -type f -perm /111 -print)
[[ -z $extra ]] || fail "executables outside /usr/games: $extra"
desktop-file-validate "$root/usr/share/applications/io.github.picoran.Picoran.desktop" ||
    fail "the packaged menu entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.picoran.Picoran.metainfo.xml" ||
    fail "the packaged metainfo"
manual=$root/usr/share/man/man6/picoran.6.gz
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$manual" 2>&1 >/dev/null)
[[ -f $manual && -z $warnings ]] || fail "the manual page: ${warnings:-missing}"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT "EXIT STATUS"; do
    zgrep -q "^\.SH \"\?$section\"\?$" "$manual" || fail "the manual page has no $section"
done
for name in DISPLAY XDG_CONFIG_HOME picoran/picoran.ini; do
    zgrep -q "$name" "$manual" || fail "the manual page does not mention $name"
done
[[ $failed -eq 0 ]] && echo PASS
exit $failed

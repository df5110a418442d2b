#!/usr/bin/env bash
# The files as the package installs them: the menu entry and the metainfo pass the freedesktop
# validators, the manual page reads without a warning, and the game sits in /usr/games. The
# version and the date are the changelog's everywhere, the maker has one name, and the licence
# is the source's.
#   check_files.sh PACKAGE.deb SOURCE
set -u
deb=$1
source=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root" || { echo "FAIL: cannot unpack $deb"; exit 1; }
failed=0
fail() { echo "FAIL: $*"; failed=1; }

[[ -x $root/usr/games/picoran ]] || fail "no executable /usr/games/picoran"
extra=$(find "$root/usr" -path "$root/usr/games" -prune -o -type f -perm /111 -print)
[[ -z $extra ]] || fail "executables outside /usr/games: $extra"
# Built with LayerShellQt, the game has its native Wayland host, which runs on the toolkit's
# Wayland platform: the package then recommends that, and nothing otherwise.
recommends=$(dpkg-deb -f "$deb" Recommends)
if readelf -d "$root/usr/games/picoran" | grep -qi 'NEEDED.*layershellqtinterface'; then
    [[ $recommends == qt6-wayland ]] ||
        fail "the native Wayland host is built, but the package recommends '$recommends'"
else
    [[ -z $recommends ]] || fail "the package recommends '$recommends' without the native Wayland host"
fi
metainfo=$root/usr/share/metainfo/io.github.picoran.Picoran.metainfo.xml
desktop-file-validate "$root/usr/share/applications/io.github.picoran.Picoran.desktop" ||
    fail "the packaged menu entry"
# No home page is named until the game has one: AppStream 1.0 warns of that, which is then told
# as the one thing left; earlier versions know no such tag.
overrides=()
appstream=$(appstreamcli --version | sed -n 's/.*version: *//p')
dpkg --compare-versions "$appstream" ge 1.0 && overrides=(--override=url-homepage-missing=info)
appstreamcli validate --no-net "${overrides[@]}" "$metainfo" || fail "the packaged metainfo"
manual=$root/usr/share/man/man6/picoran.6.gz
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$manual" 2>&1 >/dev/null)
[[ -f $manual && -z $warnings ]] || fail "the manual page: ${warnings:-missing}"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT "EXIT STATUS"; do
    zgrep -q "^\.SH \"\?$section\"\?$" "$manual" || fail "the manual page has no $section"
done
for name in DISPLAY XDG_CONFIG_HOME picoran/picoran.ini "a second start for the same file"; do
    zgrep -q "$name" "$manual" || fail "the manual page does not mention $name"
done

# The release as debian/changelog records it, in every file that names it.
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
date=$(date -u -d "@$(dpkg-parsechangelog -l "$source/debian/changelog" -S Timestamp)" +%F)
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "the package's version is not $version"
said=$("$root/usr/games/picoran" --version)
[[ $said == "picoran $version" ]] || fail "--version says '$said', not picoran $version"
zgrep -q "^\.TH PICORAN 6 $date \"picoran $version\"" "$manual" ||
    fail "the manual page's heading is not of $version, $date: $(zgrep '^\.TH' "$manual")"
grep -q "<release version=\"$version\" date=\"$date\"/>" "$metainfo" ||
    fail "the metainfo's release is not $version of $date: $(grep '<release ' "$metainfo")"

# One maker: the licence's holder names it, and so do the package, the metainfo and the
# version box; and the copyright file's terms are those of LICENSE.
author=$(sed -n 's/^Copyright (c) [0-9]* //p' "$source/LICENSE")
[[ -n $author ]] || fail "LICENSE names no holder"
copyright=$root/usr/share/doc/picoran/copyright
grep -qx "Copyright: [0-9]* $author" "$copyright" || fail "the copyright file's holder is not $author"
[[ $(dpkg-deb -f "$deb" Maintainer) == "$author <"* ]] || fail "the maintainer is not $author"
grep -q "<name>$author</name>" "$metainfo" || fail "the metainfo's maker is not $author"
grep -aq "Copyright (C) $author" "$root/usr/games/picoran" || fail "the version box does not name $author"
terms() { sed '1,/^Copyright/d' "$1" | sed '/./,$!d'; }
# The stand-alone licence paragraph, its lines indented one space and its empty ones a dot.
licence=$(awk 'previous == "" && /^License: Expat$/ { keep = 1; previous = $0; next }
               { previous = $0 } keep' "$copyright" | sed 's/^ //; s/^\.$//')
[[ $licence == "$(terms "$source/LICENSE")" ]] || fail "the copyright file's terms are not those of LICENSE"
[[ $failed -eq 0 ]] && echo PASS
exit $failed

#!/bin/sh
# Builds the Debian package from a finished build folder, checks it with lintian, unpacks it
# into a throwaway root and checks what an operator gets: the program, the menu entry, the
# manual page, and the dependencies that make it run.
# Usage: package_test.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/*.deb)
echo "built $(basename "$deb")"

lintian --fail-on error "$deb" ||
    fail "lintian reports errors"

depends=$(dpkg-deb -f "$deb" Depends)
for needed in git libtk8.6 libtcl8.6; do
    echo "$depends" | grep -q "$needed" || fail "Depends lacks $needed: $depends"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
for wanted in "docker.io | docker-cli" "docker-compose-plugin |" fonts-liberation; do
    echo "$recommends" | grep -qF "$wanted" || fail "Recommends lacks $wanted: $recommends"
done

root="$work/root"
dpkg -x "$deb" "$root"
[ -x "$root/usr/bin/server_setup" ] || fail "no executable usr/bin/server_setup"
env -u DISPLAY "$root/usr/bin/server_setup" 2>"$work/stderr" && fail "ran without a display"
grep -q display "$work/stderr" || fail "no word of the missing display: $(cat "$work/stderr")"

id=invalid.example.server_setup
desktop="$root/usr/share/applications/$id.desktop"
desktop-file-validate "$desktop" || fail "desktop entry does not validate"
grep -qx 'Exec=server_setup' "$desktop" || fail "desktop entry does not run server_setup"
# The window shows git's and docker's progress and errors: a desktop needs no terminal for it.
grep -qx 'Terminal=false' "$desktop" || fail "desktop entry asks for a terminal"

# A desktop pairs the window with its menu entry by WM_CLASS.
(cd "$work" && exec "$root/usr/bin/server_setup") 2>"$work/stderr" &
program=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Server Setup$' | head -n 1)
wm_class=$(xprop -id "$window" WM_CLASS 2>&1)
kill "$program"
[ "$wm_class" = 'WM_CLASS(STRING) = "server_setup", "Server_setup"' ] ||
    fail "the window's class: $wm_class"
grep -qx "StartupWMClass=Server_setup" "$desktop" || fail "desktop entry names no window class"

metainfo="$root/usr/share/metainfo/$id.metainfo.xml"
[ -f "$metainfo" ] || fail "no metainfo file"
# Exits non-zero on errors and on warnings alike.
appstreamcli validate --no-net "$metainfo" || fail "metainfo does not validate"
version=$(dpkg-deb -f "$deb" Version)
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "metainfo does not launch $id.desktop"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/server_setup.svg" ] || fail "no icon"

page="$root/usr/share/man/man1/server_setup.1.gz"
! zgrep -q '@[A-Za-z_]*@' "$page" || fail "man page keeps a placeholder: $(zgrep -o '@[A-Za-z_]*@' "$page")"
rendered=$(MANWIDTH=80 man -l "$page" 2>"$work/man-warnings")
echo "$rendered" | grep -q "server_setup $version" || fail "man page does not carry version $version"
[ ! -s "$work/man-warnings" ] || fail "man page warnings: $(cat "$work/man-warnings")"
for section in NAME SYNOPSIS DESCRIPTION FILES "EXIT STATUS" DIAGNOSTICS; do
    echo "$rendered" | grep -q "^$section" || fail "man page lacks $section"
done
flat=$(echo "$rendered" | tr -s " \n" "  ")
echo "$flat" | grep -q "home directory" || fail "man page does not say where a menu launch provisions"
echo "$flat" | grep -q "Stop" || fail "man page does not say how a run is stopped"
echo "package checks passed"

#!/usr/bin/env bash
# The Windows zip as a user gets it: made by CPack, unpacked into an empty
# folder and run in a fresh wine prefix that has nothing else, so that a DLL
# or plugin missing from the zip shows, and every DLL in it is one a program
# loads. quorvane-cli.exe --version answers, and quorvane.exe maps its window
# on a private Xvfb display.
#
#   package_smoke.sh BUILD_DIR WINE_RUN VERSION
set -euo pipefail

build=$1 wine_run=$2 version=$3
for tool in Xvfb xdotool unzip x86_64-w64-mingw32-objdump; do
    if ! command -v "$tool" >/dev/null; then
        echo "package_smoke.sh: SKIP: $tool is not installed (scripts/setup-deps.sh)"
        exit 0
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-package.XXXXXX")
xvfb_pid= program_pid=
export QUORVANE_WINEPREFIX=$work/prefix
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
    if [ -d "$QUORVANE_WINEPREFIX" ]; then
        WINEPREFIX=$QUORVANE_WINEPREFIX "$(dirname "$(readlink -f /usr/lib/wine/wine64)")/wineserver" -k \
            2>/dev/null || true
    fi
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G ZIP -B "$work/out" >/dev/null)
zip=$work/out/quorvane-$version-windows-x64.zip
[ -f "$zip" ] || { echo "no $zip made" >&2; exit 1; }
unzip -q "$zip" -d "$work/unpacked"
folder=$work/unpacked/quorvane-$version-windows-x64
for file in quorvane.exe quorvane-cli.exe LICENSE THIRD-PARTY.txt licenses/qt/LGPL-3.0-only.txt \
            platforms/qwindows.dll; do
    [ -f "$folder/$file" ] || { echo "the zip has no $file" >&2; exit 1; }
done

# Every DLL beside the programs is one that a program, or a DLL or plugin
# shipped with them, imports: the zip carries nothing no one loads.
imports=$(for binary in "$folder"/*.exe "$folder"/*.dll "$folder"/*/*.dll; do
    x86_64-w64-mingw32-objdump -p "$binary" | awk '/DLL Name:/ { print tolower($3) }'
done | sort -u)
for dll in "$folder"/*.dll; do
    name=$(basename "$dll")
    if ! grep -qxF "${name,,}" <<<"$imports"; then
        echo "the zip ships $name, which nothing in it loads" >&2
        exit 1
    fi
done

answer=$("$wine_run" "$folder/quorvane-cli.exe" --version | tr -d '\r')
if [ "$answer" != "quorvane-cli $version" ]; then
    echo "quorvane-cli.exe --version said '$answer'" >&2
    exit 1
fi
echo "quorvane-cli.exe --version: $answer"

exec 8< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
read -r -t 20 display_number <&8 || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$display_number

QUORVANE_WINE_DISPLAY=$DISPLAY "$wine_run" "$folder/quorvane.exe" >"$work/quorvane.out" 2>&1 &
program_pid=$!
title='^Quorvane - the Bus Pirate GUI$'
window=
for _ in $(seq 600); do # up to a minute: a fresh prefix starts slowly
    window=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    if ! kill -0 "$program_pid" 2>/dev/null; then
        echo "quorvane.exe ended without a window:" >&2
        cat "$work/quorvane.out" >&2
        exit 1
    fi
    sleep 0.1
done
if [ -z "$window" ]; then
    echo "quorvane.exe mapped no window within a minute" >&2
    exit 1
fi
size=$(xdotool getwindowgeometry "$window" | sed -n 's/ *Geometry: //p')
echo "quorvane.exe mapped its window, $size"
if [ "$size" != "650x489" ]; then
    echo "the window is $size, not 650x489" >&2
    exit 1
fi

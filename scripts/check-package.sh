#!/usr/bin/env bash
# Makes the Debian package in a build directory with cpack and checks it as a
# packager and a user would meet it:
#   1. lintian finds no error and no warning (its pedantic notes are shown;
#      the CMakeLists says why each one stays);
#   2. every program in the unpacked package starts and tells the project's
#      version (--version), without a display.
#
#   scripts/check-package.sh BUILD_DIR
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1/CPackConfig.cmake" ]; then
    echo "usage: scripts/check-package.sh BUILD_DIR (a configured and built build directory)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)

echo "== the Debian package"
rm -f "$build"/quorvane_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
packages=("$build"/quorvane_*.deb)
package=${packages[0]}
if [ ${#packages[@]} -ne 1 ] || [ ! -f "$package" ]; then
    echo "check-package.sh: cpack made no single quorvane_*.deb in $build" >&2
    exit 1
fi
echo "$(basename "$package")"

echo "== lintian"
lintian --pedantic --display-info --fail-on error,warning "$package"
echo "lintian: no errors, no warnings"

echo "== the unpacked programs"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb --extract "$package" "$unpacked"
version=$(dpkg-deb --field "$package" Version)
programs=("$unpacked"/usr/bin/*)
for program in "${programs[@]}"; do
    name=$(basename "$program")
    said=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --version)
    if [ "$said" != "$name $version" ]; then
        echo "check-package.sh: '$name --version' said '$said', expected '$name $version'" >&2
        exit 1
    fi
    echo "$said"
done

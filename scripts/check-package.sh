#!/usr/bin/env bash
# Makes the Debian package in a build directory with cpack and checks it as a
# packager and a user would meet it:
#   1. lintian finds no error and no warning (its pedantic notes are shown;
#      the CMakeLists says why each one stays);
#   2. every program in the unpacked package starts and tells the project's
#      version (--version), without a display;
#   3. its udev rules give the seat's user the Bus Pirate's ports (uaccess)
#      and keep ModemManager off them, for hardware v4 and v3, and udev's own
#      parser (udevadm test, in a mount namespace of its own so that the
#      machine's rules stay as they are) reads them without a complaint.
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

echo "== the udev rules"
rules=$unpacked/usr/lib/udev/rules.d/60-quorvane.rules
if [ ! -f "$rules" ]; then
    echo "check-package.sh: the package has no usr/lib/udev/rules.d/60-quorvane.rules" >&2
    exit 1
fi
for ids in 04d8:fb00 0403:6001; do
    rule="SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"${ids%:*}\", ATTRS{idProduct}==\"${ids#*:}\", TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""
    if ! grep -qxF "$rule" "$rules"; then
        echo "check-package.sh: no rule for $ids in the udev rules: wanted '$rule'" >&2
        exit 1
    fi
done
# udevadm test parses every rules file in udev's folders before it runs a
# device (any device: ttyS0 or the console) through them; a line it cannot
# read is reported with the file and line number. It runs in a mount
# namespace of its own, where the package's file is the only one in
# /etc/udev/rules.d and /dev is an empty tmpfs: the links and time stamps it
# would make for the device stay there. Without root, a user namespace maps
# the caller to root for that.
for needed in udevadm unshare mount; do
    if ! command -v "$needed" >/dev/null; then
        echo "check-package.sh: $needed is missing; scripts/setup-deps.sh installs it (Debian packages udev, util-linux, mount)" >&2
        exit 1
    fi
done
if [ ! -d /etc/udev/rules.d ]; then
    echo "check-package.sh: /etc/udev/rules.d is missing; the Debian package udev makes it (scripts/setup-deps.sh installs it)" >&2
    exit 1
fi
rules_folder=$(mktemp -d)
cp "$rules" "$rules_folder/"
chmod 644 "$rules_folder/60-quorvane.rules"
device=/sys/class/tty/console
[ -e /sys/class/tty/ttyS0 ] && device=/sys/class/tty/ttyS0
as_root=()
[ "$(id -u)" = 0 ] || as_root=(--map-root-user)
# shellcheck disable=SC2016 # the inner shell expands its own arguments
if parsed=$(unshare "${as_root[@]}" --mount sh -c \
    'mount --bind "$1" /etc/udev/rules.d && mount -t tmpfs none /dev && udevadm test "$2"' \
    sh "$rules_folder" "$device" 2>&1); then
    if ! grep -q "Reading rules file: /etc/udev/rules.d/60-quorvane.rules" <<<"$parsed"; then
        echo "check-package.sh: udevadm test did not read the rules" >&2
        exit 1
    fi
    if grep "60-quorvane.rules" <<<"$parsed" | grep -v "Reading rules file"; then
        echo "check-package.sh: udev complains about the rules (above)" >&2
        exit 1
    fi
    echo "udev reads the rules without a complaint"
else
    echo "check-package.sh: udevadm test could not run (it needs udev and a mount namespace):" >&2
    echo "$parsed" | tail -n 3 >&2
    exit 1
fi
rm -rf "$rules_folder"

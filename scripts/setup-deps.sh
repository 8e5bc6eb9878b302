#!/usr/bin/env bash
# Installs the Debian packages Quorvane needs to build, run and test, skipping
# what is already there. Safe to run again.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config
    # the developer presets compile through ccache
    ccache
    qt6-base-dev qt6-base-dev-tools libgl-dev
    # the window's X11 settings (app/desktop) and the benchmarks' start-up probe
    libxcb1-dev
    fonts-dejavu-core
    # benchmarks (Google Benchmark)
    libbenchmark-dev
    # tests of the real window on a virtual X display
    xvfb xauth xdotool
    # scripts/screenshot.sh saves the window with ImageMagick's import
    imagemagick
    # the window as a screen reader sees it: a private session bus, the
    # accessibility bus and registry, and the Python AT-SPI bindings
    dbus dbus-bin at-spi2-core python3-pyatspi gir1.2-atspi-2.0
    # checks of the desktop entry and AppStream metainfo; Debian packaging,
    # its manual pages (help2man) and its check (lintian)
    desktop-file-utils appstream dpkg-dev file help2man lintian
    # udevadm (and /etc/udev) for the check that udev reads our rules file
    udev
    # the Windows cross build and its tests under wine; doctest for the
    # Qt-free suites that run on both systems; unzip for the Windows zip's check;
    # NSIS (makensis) for the Windows setup program
    g++-mingw-w64-x86-64-posix wine64 doctest-dev unzip nsis
    # fuzzing and the sanitizer run (clang's libFuzzer and sanitizer runtimes)
    clang libclang-rt-14-dev valgrind
    # a comma-decimal locale (de_DE.UTF-8, generated below) for the tests that
    # show numbers are written with a decimal point in every locale
    locales
)

missing=()
for pkg in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests' comma-decimal locale. (Without it they build it themselves with
# localedef, which takes seconds of CPU at every run.)
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    echo "Generating the locale de_DE.UTF-8"
    "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

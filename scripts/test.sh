#!/usr/bin/env bash
# Builds Quorvane and runs every test: the whole suite in the debug build
# (warnings are errors); then the Windows build under wine, against the debug
# build's quorvane-sim: the serial link's conformance suite, quorvane-cli end
# to end, and, with Qt for Windows (../shared/qt-windows or
# QUORVANE_QT_WINDOWS), the window on COM ports, the real window on Xvfb (the
# debug build's acceptance suite driving quorvane.exe) and the zip in a fresh
# wine prefix; without Qt for Windows that part says it was skipped; then the build a user or packager makes (no
# preset, Release, default options), its Debian package checked by lintian and
# its programs started from the unpacked package; then the robustness run (the
# suite again under the address and undefined-behaviour sanitizers, a fixed
# time of fuzzing, and the long polling run under valgrind). Installs what is
# missing first.
#
#   ./scripts/test.sh             everything, as CI runs it
#   ./scripts/test.sh --quick     the debug suite only
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
if [ "${1:-}" = "--quick" ]; then
    quick=1
fi

bash scripts/setup-deps.sh
cmake --preset debug
cmake --build --preset debug
ctest --preset debug

if [ "$quick" = 0 ]; then
    echo "== the Windows build (the window too, with Qt for Windows), tested under wine"
    # The Windows tests mostly wait on the emulated device (each connect from
    # its text terminal takes ten seconds), so they run side by side.
    cmake --preset windows
    cmake --build --preset windows
    status=0
    ctest --preset windows --parallel 3 || status=$?
    # Each wine prefix's server ends with its last program; don't leave them
    # lingering after the run.
    for prefix in build/windows/wineprefix build/windows/wineprefix-display; do
        if [ -d "$prefix" ]; then
            WINEPREFIX=$PWD/$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
        fi
    done
    [ "$status" = 0 ]

    echo "== the plain build: no preset, Release, default options; its package"
    cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=Release
    cmake --build build/plain --parallel "$(nproc)"
    # The installed files as desktops see them, from this build (a few seconds).
    ctest --test-dir build/plain --output-on-failure -L dist
    bash scripts/check-package.sh build/plain

    bash scripts/test-robustness.sh
fi

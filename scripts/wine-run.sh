#!/usr/bin/env bash
# Runs a Windows program under wine, in a wine prefix of its own that is made
# once, on first use (wineboot takes several seconds), and then reused.
#
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]   run it; its exit status is ours
#   scripts/wine-run.sh --prefix                make the prefix if needed, print its path
#
# QUORVANE_WINEPREFIX picks the prefix (default: a folder in the temp dir);
# QUORVANE_WINE_DISPLAY an X display for the program's windows (default: none).
# Serial ports appear in it as $prefix/dosdevices/comN, symbolic links to the
# Unix device (e.g. a pseudo-terminal) that COMn stands for.
set -euo pipefail

wine=${QUORVANE_WINE:-}
if [ -z "$wine" ]; then
    for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
        if [ -n "$candidate" ] && [ -x "$candidate" ]; then
            wine=$candidate
            break
        fi
    done
fi
if [ -z "$wine" ]; then
    echo "wine-run.sh: no wine64 found (install the wine64 package)" >&2
    exit 127
fi

export WINEPREFIX=${QUORVANE_WINEPREFIX:-${TMPDIR:-/tmp}/quorvane-wine-$(id -u)}
# Wine's own messages off, unless QUORVANE_WINEDEBUG asks for some.
export WINEDEBUG=${QUORVANE_WINEDEBUG:--all}
# No "install Mono/Gecko?" dialogs, and no display needed.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# No display, unless QUORVANE_WINE_DISPLAY names one for the program's windows.
if [ -n "${QUORVANE_WINE_DISPLAY:-}" ]; then
    export DISPLAY=$QUORVANE_WINE_DISPLAY
else
    unset DISPLAY
fi
# Wine keeps Unix QT_* variables from Windows programs (they belong to the
# host's Qt), but passes WINEQT_* on as QT_*: a Qt test's platform gets through.
if [ -n "${QT_QPA_PLATFORM:-}" ]; then
    export WINEQT_QPA_PLATFORM=$QT_QPA_PLATFORM
fi

wineserver_bin=$(dirname "$wine")/wineserver
[ -x "$wineserver_bin" ] || wineserver_bin=wineserver

# Several tests may start at once: one of them makes the prefix, the others wait.
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot -i >/dev/null 2>&1
    # wineboot returns before wineserver has written the registry out.
    "$wineserver_bin" -w || true
fi
# Start the prefix's wineserver ourselves, lingering 30 s after its last
# program, with its output going nowhere: it dumps its object table when a
# program ends with a serial port open. A new server then gets wine's own
# background programs (services.exe, explorer.exe ...) started at once, also
# with no output: started by a test's program instead, they would hold that
# test's output open, and ctest waiting, until the server ends.
if "$wineserver_bin" -p30 >/dev/null 2>&1 </dev/null; then
    "$wine" cmd /c exit >/dev/null 2>&1 </dev/null || true
fi
flock -u 9
exec 9>&-

if [ "${1:-}" = "--prefix" ]; then
    echo "$WINEPREFIX"
    exit 0
fi
exec "$wine" "$@"

#!/usr/bin/env bash
# Start-up of quorvane.exe under wine against the bare Qt window built and run
# the same way (quorvane-bench-minimal-window.exe), in turns in one run: the
# native start-up probe of the debug build watches a private Xvfb display for
# each program's first mapped window and reads its resident memory. The wine
# server is kept running between starts, so both pay the same warm start.
#
#   ./scripts/bench-wine-startup.sh [RUNS]     (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}

cmake --preset debug >/dev/null
cmake --build --preset debug --target quorvane-bench-startup
cmake --preset windows >/dev/null
cmake --build --preset windows --target quorvane quorvane-bench-minimal-window

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -n 1 "$work/display")"

# The programs as shipped: stripped (wine reads a MinGW program's sections,
# debugging information included, into memory), beside the same DLLs.
cp -r build/windows/bin "$work/bin"
x86_64-w64-mingw32-strip "$work/bin/quorvane.exe" "$work/bin/quorvane-bench-minimal-window.exe"

export QUORVANE_WINEPREFIX=$PWD/build/windows/wineprefix-display
scripts/wine-run.sh --prefix >/dev/null # made before the first timed start
# One wrapper per program: each execs into wine, keeping its process id, which
# the window's _NET_WM_PID names.
for program in quorvane quorvane-bench-minimal-window; do
    cat >"$work/$program" <<WRAPPER
#!/bin/sh
QUORVANE_WINE_DISPLAY=$display exec "$PWD/scripts/wine-run.sh" "$work/bin/$program.exe"
WRAPPER
    chmod +x "$work/$program"
done

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
DISPLAY=$display build/debug/bench/quorvane-bench-startup \
    --app "$work/quorvane" --reference "$work/quorvane-bench-minimal-window" --runs "$runs"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

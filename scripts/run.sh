#!/usr/bin/env bash
# Builds Quorvane and starts it. With a port name (./scripts/run.sh /dev/ttyUSB0)
# or an attached Bus Pirate, the port box is filled with that port; otherwise
# the emulated device (quorvane-sim) is started and its port filled in.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quorvane quorvane-sim

bin=build/release
port="${1:-}"
if [ -z "$port" ]; then
    for candidate in /dev/serial/by-id/*[Bb]us*[Pp]irate* /dev/serial/by-id/*FTDI*; do
        if [ -e "$candidate" ]; then
            port="$candidate"
            break
        fi
    done
fi

sim_pid=""
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [ -z "$port" ]; then
    echo "No Bus Pirate found: starting the emulated device."
    portfile=$(mktemp)
    "$bin/sim/quorvane-sim" --adc vary --pins vary >"$portfile" &
    sim_pid=$!
    for _ in $(seq 50); do
        [ -s "$portfile" ] && break
        sleep 0.1
    done
    port=$(head -n 1 "$portfile")
    rm -f "$portfile"
    echo "Emulated Bus Pirate on $port"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: running the window on a virtual X display (xvfb-run)."
    xvfb-run -a -s '-screen 0 1024x768x24' "$bin/app/quorvane" --port "$port"
else
    "$bin/app/quorvane" --port "$port"
fi

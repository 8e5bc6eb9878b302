#!/usr/bin/env bash
# Takes the README's picture of Quorvane connected to the emulated Bus Pirate:
# builds the release binaries, serves the emulated device on a pseudo-terminal,
# starts the window on a private virtual X display, clicks "Connect", "ADC ON"
# and the "0.1 sec" update interval as a user would, and saves the window.
#
#   ./scripts/screenshot.sh [OUTPUT.png]    (default docs/images/quorvane-connected.png)
#   ./scripts/screenshot.sh --windows [OUTPUT.png]
#       the same with quorvane.exe of the windows preset under wine, the device
#       on COM7 (default docs/images/quorvane-windows.png)
#   ./scripts/screenshot.sh --history [OUTPUT.png]
#       the window started with --history, saved after a longer poll so that the
#       history below the controls shows the varying probe and pins
#       (default docs/images/quorvane-history.png)
#   ./scripts/screenshot.sh --scope [OUTPUT.png]
#       the window started with --page scope against a device streaming a
#       50 Hz sine, the scope run (Alt+R) for a moment
#       (default docs/images/quorvane-scope.png)
#   ./scripts/screenshot.sh --flash [OUTPUT.png]
#       the window started with --page flash against a device with a W25Q64 at
#       the wire's pace, the chip identified (Alt+D) and read to a file (Alt+F)
#       for a moment (default docs/images/quorvane-flash.png)
#
# Needs: xvfb (Xvfb), xdotool and imagemagick (import); Qt's X11 platform plugin
# comes with qt6-base-dev.
set -euo pipefail
cd "$(dirname "$0")/.."

windows=0
history=0
scope=0
flash=0
if [ "${1:-}" = "--flash" ]; then
    flash=1
    scope=1 # the debug build, and a page instead of the history
    history=1 # the taller window, placed as the history's
    shift
fi
if [ "${1:-}" = "--windows" ]; then
    windows=1
    shift
elif [ "${1:-}" = "--history" ]; then
    history=1
    shift
elif [ "${1:-}" = "--scope" ]; then
    scope=1
    history=1 # the taller window, placed as the history's
    shift
fi
if [ "$windows" = 1 ]; then
    output="${1:-docs/images/quorvane-windows.png}"
elif [ "$flash" = 1 ]; then
    output="${1:-docs/images/quorvane-flash.png}"
elif [ "$scope" = 1 ]; then
    output="${1:-docs/images/quorvane-scope.png}"
elif [ "$history" = 1 ]; then
    output="${1:-docs/images/quorvane-history.png}"
else
    output="${1:-docs/images/quorvane-connected.png}"
fi
bin=build/release
title="Quorvane - the Bus Pirate GUI"

for tool in Xvfb xdotool import; do
    if ! command -v "$tool" >/dev/null; then
        echo "screenshot.sh: $tool is missing (packages: xvfb xdotool imagemagick)" >&2
        exit 1
    fi
done

if [ "$scope" = 1 ]; then
    # The debug build's window and device, as the tests use them.
    bin=build/debug
    cmake --preset debug >/dev/null
    cmake --build --preset debug --target quorvane quorvane-sim
elif [ "$windows" = 0 ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target quorvane quorvane-sim
else
    # The device from the debug build, as the Windows tests take it.
    bin=build/debug
    cmake --preset debug >/dev/null
    cmake --build --preset debug --target quorvane-sim
    cmake --preset windows >/dev/null
    cmake --build --preset windows --target quorvane
    export QUORVANE_WINEPREFIX=$PWD/build/windows/wineprefix-display
    com_link="$(scripts/wine-run.sh --prefix)/dosdevices/com7"
fi

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    [ -z "${com_link:-}" ] || rm -f "$com_link"
    rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $2 tenths of a second for file $1 to be non-empty.
wait_for_file() {
    local tries=0
    until [ -s "$1" ]; do
        tries=$((tries + 1))
        if [ "$tries" -gt "$2" ]; then
            return 1
        fi
        sleep 0.1
    done
}

# A display of our own: Xvfb picks a free number and writes it to fd 3.
# 800 high: on Windows the window's client area sits below a title bar.
Xvfb -displayfd 3 -screen 0 1024x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for_file "$work/display" 100 || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

# The device starts in binary bitbang mode so that the connect is immediate,
# with the probe voltage and the pin levels changing so the picture shows them.
sim_started_ms=$(date +%s%3N)
link_option=()
[ "$windows" = 0 ] || link_option=(--link "$com_link")
signal_option=()
[ "$scope" = 0 ] || signal_option=(--stream sine:50)
[ "$flash" = 0 ] || signal_option=(--spi-flash W25Q64 --paced --latency-timer 1)
"$bin/sim/quorvane-sim" --start bitbang --adc vary --pins vary "${signal_option[@]}" \
    "${link_option[@]}" >"$work/port" &
pids+=($!)
wait_for_file "$work/port" 100 || { echo "quorvane-sim printed no port" >&2; exit 1; }
port=$(head -n 1 "$work/port")

if [ "$windows" = 1 ]; then
    QUORVANE_WINE_DISPLAY=$DISPLAY scripts/wine-run.sh build/windows/bin/quorvane.exe --port COM7 \
        >"$work/quorvane.log" 2>&1 &
else
    history_option=()
    [ "$history" = 0 ] || history_option=(--history)
    [ "$scope" = 0 ] || history_option=(--page scope)
    [ "$flash" = 0 ] || history_option=(--page flash)
    QT_QPA_PLATFORM=xcb "$bin/app/quorvane" --port "$port" "${history_option[@]}" \
        >"$work/quorvane.log" 2>&1 &
fi
pids+=($!)
window=$(timeout 60 xdotool search --sync --onlyvisible --name "^${title}\$" | head -n 1)
if [ -z "$window" ]; then
    echo "the Quorvane window did not appear" >&2
    cat "$work/quorvane.log" >&2
    exit 1
fi
# The taller window with its history would reach past the screen's bottom
# from where it opens.
[ "$history" = 0 ] || xdotool windowmove "$window" 0 0
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "window $window at ${X},${Y}, ${WIDTH}x${HEIGHT}"
sleep 0.5

# Clicks the middle of a control given by its place in the window's client
# area (left, top, width, height, as in app/unit1.ui).
click_control() {
    local left=$1 top=$2 width=$3 height=$4
    xdotool mousemove --window "$window" $((left + width / 2)) $((top + height / 2)) click 1
}

click_control 104 8 75 25 # ButtonConnect, "Connect"
sleep 1
if [ "$flash" = 1 ]; then
    # Identify (Alt+D), then Read to file (Alt+F): the path typed into the
    # file dialog; a few seconds of the read, then the picture.
    xdotool key --window "$window" alt+d
    sleep 1.5
    xdotool key --window "$window" alt+f
    sleep 1.5
    xdotool type --delay 20 "$work/chip.bin"
    xdotool key Return
    sleep 4
    mkdir -p "$(dirname "$output")"
    import -window "$window" "$output"
    echo "saved $output"
    exit 0
fi
if [ "$scope" = 1 ]; then
    # The scope's Run (Alt+R); a second of the stream, then the picture.
    xdotool key --window "$window" alt+r
    sleep 2
    mkdir -p "$(dirname "$output")"
    import -window "$window" "$output"
    echo "saved $output"
    exit 0
fi
click_control 368 144 75 25 # ButtonADC, "ADC ON"
sleep 0.3
# ListBox1 ("Update Interval") at 8,138, items 15 pixels high: the second
# item, "0.1 sec", starts the pin poll every 100 ms.
click_control 8 $((138 + 15)) 81 15
# A few pin readings, so the check boxes have moved.
sleep 1.5
# The history: some twenty seconds of readings, five of the probe's cycles.
[ "$history" = 0 ] || sleep 20

# The probe rises from 0 to 1023 in the first two seconds of every four-second
# cycle, counted from the device's start, and the bar spans 0 to 512: 0.6 s
# into a cycle it reads about 300, a bar some 60 % full.
phase_ms=$(( ($(date +%s%3N) - sim_started_ms) % 4000 ))
wait_ms=$(( (600 - phase_ms + 4000) % 4000 ))
sleep "$(printf '%d.%03d' $((wait_ms / 1000)) $((wait_ms % 1000)))"

mkdir -p "$(dirname "$output")"
import -window "$window" "$output"
echo "saved $output"

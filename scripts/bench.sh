#!/usr/bin/env bash
# Builds the release preset with the benchmarks and runs them all, then prints
# one summary table with the figures, what they are compared with, the ratios
# and the verdicts against the targets. See docs/benchmarks.md.
#
#   scripts/bench.sh            everything (about 6 minutes after the build,
#                               45 s of it real-clock waits against a silent
#                               device)
#   scripts/bench.sh --quick    leaves out the two long waits (entry, info)
#
# Figures depend on the machine being quiet: stop builds and tests first. The
# load average at the start and at the end of the run is printed and kept with
# the summary; a verdict taken at a load average of 0.5 or more is marked.
#
# The window benchmarks need an X server: an Xvfb of its own is started on a
# free display and stopped at the end. Each benchmark's full output is kept in
# build/release/bench-results/. Exit status 1 when a target is missed or a
# benchmark failed.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
case "${1:-}" in
"") ;;
--quick) quick=1 ;;
*)
    echo "usage: scripts/bench.sh [--quick]" >&2
    exit 2
    ;;
esac

bash scripts/setup-deps.sh
cmake --preset release -DQUORVANE_BUILD_BENCH=ON
# Only what the benchmarks run: the programs and the benchmarks themselves.
cmake --build --preset release --target quorvane quorvane-sim quorvane-bench-serial \
    quorvane-bench-exchanges quorvane-bench-waits quorvane-bench-window-cpu \
    quorvane-bench-minimal-window quorvane-bench-startup quorvane-bench-hardware-timing \
    quorvane-bench-window-blocked quorvane-cli quorvane-bench-watch-cpu \
    quorvane-bench-cli-calls quorvane-bench-stream-cli quorvane-bench-scope-page \
    quorvane-bench-i2c quorvane-bench-flash-cli quorvane-bench-flash-page

build=build/release
bin=$build/bench
results=$build/bench-results
rm -rf "$results"
mkdir -p "$results"

# --- an X server of our own ------------------------------------------------------
display=""
for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        display=":$n"
        break
    fi
done
if [ -z "$display" ]; then
    echo "bench.sh: no free X display number between :90 and :140" >&2
    exit 1
fi
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$results/xvfb.log" 2>&1 &
xvfb_pid=$!
runtime_dir=$(mktemp -d)
# shellcheck disable=SC2317 # called through the trap
cleanup() {
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    rm -rf "$runtime_dir"
}
trap cleanup EXIT
for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.05
done
if [ ! -e "/tmp/.X11-unix/X${display#:}" ]; then
    echo "bench.sh: Xvfb did not start on $display (see $results/xvfb.log)" >&2
    exit 1
fi

# --- the benchmarks ------------------------------------------------------------------
failed=0
ran=()
# run NAME COMMAND...: runs one benchmark, keeps its output, notes a failure.
run() {
    local name=$1
    shift
    ran+=("$results/$name.log")
    echo "== $name"
    if ! "$@" >"$results/$name.log" 2>&1; then
        failed=1
    fi
    { grep -v '^RESULT' "$results/$name.log" || true; } | sed 's/^/   /' | tail -n 25
}

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
echo "Load average before the run: $load_at_start on $(nproc) CPUs"
run serial "$bin/quorvane-bench-serial"
run exchanges "$bin/quorvane-bench-exchanges"
if [ "$quick" -eq 1 ]; then
    run waits "$bin/quorvane-bench-waits" --short
else
    run waits "$bin/quorvane-bench-waits"
fi
export DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$runtime_dir
chmod 700 "$runtime_dir"
run window-cpu "$bin/quorvane-bench-window-cpu" --sim "$build/sim/quorvane-sim"
run startup "$bin/quorvane-bench-startup" --app "$build/app/quorvane" \
    --reference "$bin/quorvane-bench-minimal-window" --runs 15
# The hardware's timing, emulated: the wire's pace and the USB chip's latency
# timer at 16 ms, 1 ms and none.
run hardware-timing "$bin/quorvane-bench-hardware-timing"
run window-blocked "$bin/quorvane-bench-window-blocked" --sim "$build/sim/quorvane-sim"
# quorvane-cli watch's CPU and tick lateness against the floor.
run watch-cpu "$bin/quorvane-bench-watch-cpu" --sim "$build/sim/quorvane-sim" \
    --cli "$build/cli/quorvane-cli"
# Two quorvane-cli calls in a row: the second next to a bare process start.
run cli-calls "$bin/quorvane-bench-cli-calls" --sim "$build/sim/quorvane-sim" \
    --cli "$build/cli/quorvane-cli"
# The scope page fed at the full rate: CPU and hand-over to screen, on our X
# server; then the window streaming to it from the emulated device.
run scope-page "$bin/quorvane-bench-scope-page" --sim "$build/sim/quorvane-sim"
# I2C: a scan, a 24C256 read and write against their floors.
run i2c "$bin/quorvane-bench-i2c"
# quorvane-cli flash read and write at 2 Mbaud and 115200 against their floors
# (256 KiB; --quick: 64 KiB; the documented figures take 1 MiB, run alone).
flash_kib=256
[ "$quick" = 1 ] && flash_kib=64
run flash-cli "$bin/quorvane-bench-flash-cli" --sim "$build/sim/quorvane-sim" \
    --cli "$build/cli/quorvane-cli" --kib "$flash_kib"
# The Flash page's write against quorvane-cli's (its read's CPU, 95 s more, with --read).
run flash-page "$bin/quorvane-bench-flash-page" --sim "$build/sim/quorvane-sim" \
    --cli "$build/cli/quorvane-cli"
# quorvane-cli stream at the line's full rate: a minute, nothing lost (--quick: 10 s).
stream_seconds=60
[ "$quick" = 1 ] && stream_seconds=10
run stream-cli "$bin/quorvane-bench-stream-cli" --sim "$build/sim/quorvane-sim" \
    --cli "$build/cli/quorvane-cli" --seconds "$stream_seconds"
load_at_end=$(cut -d' ' -f1-3 /proc/loadavg)

# --- the summary -----------------------------------------------------------------------
# A load average (1 minute) of 0.5 or more at either end: the machine was busy.
busy=$(awk -v a="${load_at_start%% *}" -v b="${load_at_end%% *}" \
    'BEGIN { print (a >= 0.5 || b >= 0.5) ? 1 : 0 }')
echo
{
    echo "Summary ($(uname -m), $(nproc) CPUs)"
    echo "Load average (1, 5, 15 min): $load_at_start at the start, $load_at_end at the end"
    if [ "$busy" -eq 1 ]; then
        echo "NOTE: load average 0.5 or more: the machine was not quiet; verdicts marked (busy)"
    fi
    cat "${ran[@]}" | { grep '^RESULT' || true; } | awk -F '\t' -v busy="$busy" '
        BEGIN {
            format = "%-64s %14s %14s %9s %11s  %s\n"
            printf format, "measure", "value", "compared with", "ratio", "target", "verdict"
        }
        {
            verdict = $7
            if (busy && verdict != "-")
                verdict = verdict " (busy)"
            printf format, $2, $3, $4, $5, $6, verdict
        }
    '
} | tee "$results/summary.txt" || true
if grep -q 'MISSED' "$results/summary.txt"; then
    failed=1
fi
echo "Full output: $results/"
exit "$failed"

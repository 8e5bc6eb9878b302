#!/usr/bin/env bash
# Builds the release preset with the benchmarks and runs them all, then prints
# one summary table with the figures, what they are compared with, the ratios
# and the verdicts against the targets. See docs/benchmarks.md.
#
#   scripts/bench.sh            everything (about 2.5 minutes after the build,
#                               45 s of it real-clock waits against a silent
#                               device)
#   scripts/bench.sh --quick    leaves out the two long waits (entry, info)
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
    quorvane-bench-minimal-window quorvane-bench-startup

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

echo "Load average before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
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

# --- the summary -----------------------------------------------------------------------
echo
echo "Summary ($(uname -m), $(nproc) CPUs, load average now $(cut -d' ' -f1-3 /proc/loadavg))"
cat "${ran[@]}" | { grep '^RESULT' || true; } | awk -F '\t' '
    BEGIN {
        format = "%-56s %14s %14s %9s %11s  %s\n"
        printf format, "measure", "value", "compared with", "ratio", "target", "verdict"
    }
    { printf format, $2, $3, $4, $5, $6, $7; if ($7 == "MISSED") missed = 1 }
    END { exit missed }
' | tee "$results/summary.txt" || failed=1
echo "Full output: $results/"
exit "$failed"

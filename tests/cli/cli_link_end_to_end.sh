#!/usr/bin/env bash
# quorvane-cli and the line: the connect from the text terminal, the speed
# switch and what lasts of it from one run to the next (the device's state
# report), a device unplugged and plugged back in, and every state the
# device can be left in, brought back or said to be beyond help.
#
#   cli_link_end_to_end.sh --sim QUORVANE_SIM --cli QUORVANE_CLI
#   cli_link_end_to_end.sh --sim QUORVANE_SIM --cli QUORVANE_CLI.exe --wine WINE_RUN
#
# Its devices are COM151 and up, apart from the other suites' that may run beside it.
set -uo pipefail

# shellcheck source=../support/cli_preamble.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/cli_preamble.sh" quorvane-cli-link "$@"

if [ -n "$wine_run" ]; then
    export QUORVANE_RUNTIME_DIR="Z:$work/runtime"
else
    export QUORVANE_RUNTIME_DIR="$work/runtime"
fi
mkdir -p "$work/runtime"

# start_device NUMBER SIM-OPTIONS...: with a log and a state report; sets
# port and sim_pid.
start_device() {
    local number=$1
    shift
    far_end_start "$number" "sim$number" --log "$work/sim$number.log" \
        --state "$work/sim$number.state" "$@"
    port=$far_end_port
    sim_pid=${far_end_pids[-1]}
}
cli() {
    local started
    started=$(now_ms)
    "${runner[@]}" "$@" >"$work/out" 2>"$work/err"
    status=$?
    took_ms=$(($(now_ms) - started))
    out=$(tr -d '\r' <"$work/out")
    err=$(cat "$work/err")
}
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
expect() {
    [ "$status" = "$2" ] || fail "$1: exit status $status, wanted $2 (stderr: $err)"
}
# Generous bounds: they catch a connect that takes the window's ten seconds.
within() {
    [ "$took_ms" -le "$2" ] || fail "$1: took $took_ms ms, wanted at most $2"
}
state_of() { cat "$work/sim$1.state"; }
expect_state() {
    case " $(state_of "$2") " in
        *" $3 "*) ;;
        *) fail "$1: the device's state is '$(state_of "$2")', wanted $3" ;;
    esac
}
expect_not_state() {
    case " $(state_of "$2") " in
        *" $3 "*) fail "$1: the device's state is '$(state_of "$2")', without $3 wanted" ;;
    esac
}
expect_err() {
    case "$err" in
        *"$2"*) ;;
        *) fail "$1: stderr '$err' does not say '$2'" ;;
    esac
}
# The bytes device NUMBER received, as hex pairs, from line FROM on.
received() {
    awk -v from="${2:-1}" '$2 == "in" && NR >= from { printf "%s ", $3 }' "$work/sim$1.log"
}
log_lines() { wc -l <"$work/sim$1.log"; }
# Waits until device NUMBER's port is back under its link.
wait_for_link() {
    for _ in $(seq 100); do
        [ -e "$work/com$1" ] && return 0
        sleep 0.05
    done
    fail "device $1 did not come back"
}

# --- a device just plugged in: at its text terminal, twenty zeros to enter ---
start_device 151 --adc 512
cli --port "$port" --verbose voltage
expect "voltage from the text terminal" 0
within "voltage from the text terminal" 2000
expect_state "voltage from the text terminal" 151 "mode=BBIO1"
expect_err "voltage from the text terminal" "text terminal"

# --- the speed: switched through the text terminal, lasting between runs ---
cli --port "$port" --verbose --speed 2M voltage
expect "--speed 2M" 0
expect_state "--speed 2M" 151 "baud=2000000"
expect_err "--speed 2M" "reset the device"
from=$(($(log_lines 151) + 1))
cli --port "$port" voltage
expect "a run after --speed 2M" 0
[ "$(received 151 "$from" | cut -c1-2)" = "00" ] || fail "a run after --speed 2M: began $(received 151 "$from")"
case "$(received 151 "$from")" in *0F*) fail "a run after --speed 2M reset the device" ;; esac
expect_state "a run after --speed 2M" 151 "baud=2000000"
# Wine sets a pseudo-terminal only to the rates termios has constants for.
rate=250000
[ -z "$wine_run" ] || rate=500000
cli --port "$port" --speed "$rate" pins
expect "--speed $rate" 0
expect_state "--speed $rate" 151 "baud=$rate"
cli --port "$port" info
expect "info at $rate" 0
# The reset's text, then zeros at the line's pace: not the window's ten seconds.
within "info at $rate" 5000
case "$out" in *"Bus Pirate v3.5"*) ;; *) fail "info at $rate: printed '$out'" ;; esac
expect_state "info leaves the speed it found" 151 "baud=$rate"
cli --port "$port" reset
expect "reset" 0
expect_not_state "reset brings 115200" 151 "baud=$rate"
expect_state "reset" 151 "mode=terminal"
cli --port "$port" voltage
expect "a run after reset" 0

# --- unplugged and plugged back in: the record's speed is gone with it ---
cli --port "$port" --speed 1M voltage
expect "--speed 1M" 0
if [ -z "$wine_run" ]; then
    kill -USR2 "$sim_pid"
    sleep 0.2
    kill -USR2 "$sim_pid"
    wait_for_link 151
    cli --port "$port" --verbose voltage
    expect "a run after the cable was pulled" 0
    within "a run after the cable was pulled" 2500
    expect_err "a run after the cable was pulled" "at 115200 baud"
    expect_not_state "a run after the cable was pulled" 151 "baud=1000000"
fi

# --- watch --follow: a pulled cable is a gap, the readings resume ---
if [ -z "$wine_run" ]; then
    start_device 160 --start bitbang --adc 512
    "${runner[@]}" --port "$port" watch voltage --follow --interval 50 --no-header \
        >"$work/follow.csv" 2>"$work/follow.err" &
    watcher=$!
    lines_in() { if [ -e "$1" ]; then grep -c . "$1"; else echo 0; fi; }
    wait_lines() { # FILE COUNT
        for _ in $(seq 200); do
            [ "$(lines_in "$1")" -ge "$2" ] && return 0
            sleep 0.05
        done
        return 1
    }
    wait_lines "$work/follow.csv" 5 || fail "watch --follow: no readings before the cable was pulled"
    kill -USR2 "$sim_pid"
    sleep 1
    before=$(lines_in "$work/follow.csv")
    kill -USR2 "$sim_pid"
    wait_for_link 160
    wait_lines "$work/follow.csv" $((before + 5)) ||
        fail "watch --follow: the readings did not resume ($(cat "$work/follow.err"))"
    kill -INT "$watcher"
    wait "$watcher"
    status=$?
    err=$(cat "$work/follow.err")
    expect "watch --follow stopped" 0
    expect_err "watch --follow" "went away; waiting for the device to come back"
    expect_err "watch --follow" "is back"
    # Without --follow a pulled cable ends the run.
    "${runner[@]}" --port "$port" watch voltage --interval 50 --no-header \
        >"$work/nofollow.csv" 2>"$work/nofollow.err" &
    watcher=$!
    wait_lines "$work/nofollow.csv" 3 || fail "watch: no readings"
    kill -USR2 "$sim_pid"
    wait "$watcher"
    status=$?
    err=$(cat "$work/nofollow.err")
    expect "watch without --follow, cable pulled" 3
    kill -USR2 "$sim_pid"
fi

# --- the states the device can be left in ---
number=152
# recovers NAME NOTE SIM-OPTIONS...: the next run brings it back, in bitbang
# mode with the supplies off, and --verbose says how (NOTE).
recovers() {
    local what=$1 note=$2
    shift 2
    start_device "$number" "$@"
    cli --port "$port" --verbose voltage
    expect "$what" 0
    within "$what" 3000
    expect_state "$what" "$number" "mode=BBIO1 power=off pull-ups=off"
    expect_err "$what" "$note"
    [ -z "${QUORVANE_LINK_TIMES:-}" ] || echo "$what: $took_ms ms" >&2
    number=$((number + 1))
}
recovers "bitbang mode" "" --start bitbang
recovers "the logic analyzer" "text terminal (or the logic analyzer)" --start logic-analyzer
recovers "a write-then-read waiting for its data" "waiting for its data" --waiting-data 4096
# beyond_help NAME SIM-OPTIONS...: said in plain words within 3 s, status 3.
beyond_help() {
    local what=$1
    shift
    start_device "$number" "$@"
    cli --port "$port" voltage
    expect "$what" 3
    within "$what" 3500
    expect_err "$what" "the Bus Pirate no longer answers: unplug it and plug it in again"
    [ -z "${QUORVANE_LINK_TIMES:-}" ] || echo "$what: $took_ms ms" >&2
    number=$((number + 1))
}
beyond_help "an overrun" --start overrun
beyond_help "UART mode's bridge" --start uart-bridge

# --- selftest: the window's exchanges, found where an earlier run left the
# device, at the speed asked for, and back at its text terminal at 115200 ---
start_device "$number" --start bitbang
cli --port "$port" --speed 2M voltage
expect "--speed 2M before selftest" 0
cli --port "$port" --speed 1M selftest
expect "selftest of a device left at 2M, at --speed 1M" 0
case "$out" in
    *"found: found the device at 2000000 baud"*) ;;
    *) fail "selftest: does not say where it found the device: $out" ;;
esac
grep -q '^line speed .* ok$' <<<"$out" || fail "selftest: no switch to 1M: $out"
expect_state "selftest leaves the text terminal" "$number" "mode=terminal"
expect_not_state "selftest leaves 115200" "$number" "baud=1000000"
number=$((number + 1))

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "quorvane-cli and the line: all checks passed"

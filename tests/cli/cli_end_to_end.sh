#!/usr/bin/env bash
# quorvane-cli end to end against the emulated device: each command's output,
# the bytes the device received, and the exit statuses for a missing port, bad
# usage and a device that does not answer.
#
#   cli_end_to_end.sh --sim QUORVANE_SIM --cli QUORVANE_CLI
#   cli_end_to_end.sh --sim QUORVANE_SIM --cli QUORVANE_CLI.exe --wine WINE_RUN
#
# Natively the devices' ports are opened by path; under wine they are COM41 and up
# (dosdevices/com41 ... in WINE_RUN's prefix).
set -uo pipefail

sim= cli= wine_run=
while [ $# -gt 0 ]; do
    case "$1" in
        --sim) sim=$2; shift 2 ;;
        --cli) cli=$2; shift 2 ;;
        --wine) wine_run=$2; shift 2 ;;
        *) echo "cli_end_to_end.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
if [ ! -x "$sim" ]; then
    echo "cli_end_to_end.sh: no emulated device at '$sim' (build quorvane-sim natively first)" >&2
    exit 1
fi

# shellcheck source=../support/far_ends.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/far_ends.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-cli-e2e.XXXXXX")
if [ -n "$wine_run" ]; then
    far_ends_setup "$sim" "$work" "$("$wine_run" --prefix)/dosdevices" com
    runner=("$wine_run" "$cli")
else
    far_ends_setup "$sim" "$work" "$work" path
    runner=("$cli")
fi

# start_device NUMBER SIM-OPTIONS...: sets port to the name to open.
start_device() {
    local number=$1
    shift
    far_end_start "$number" "sim$number" "$@"
    port=$far_end_port
}

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# cli ARGS...: runs quorvane-cli; sets status, out (CR dropped: the Windows
# console writes line ends as CR LF) and err.
cli() {
    "${runner[@]}" "$@" >"$work/out" 2>"$work/err"
    status=$?
    out=$(tr -d '\r' <"$work/out")
    err=$(cat "$work/err")
}

# expect DESCRIPTION STATUS [STDOUT]: the last run's status and, if given, its
# whole standard output.
expect() {
    local what=$1 want_status=$2
    if [ "$status" != "$want_status" ]; then
        fail "$what: exit status $status, wanted $want_status (stderr: $err)"
    fi
    if [ $# -ge 3 ] && [ "$out" != "$3" ]; then
        fail "$what: printed '$out', wanted '$3'"
    fi
}

# The bytes a device received, as hex pairs, from its log.
received() {
    awk '$2 == "in" { printf "%s ", $3 }' "$work/sim$1.log"
}
expect_received() {
    local what=$1 number=$2 bytes=$3
    case " $(received "$number") " in
        *" $bytes "*) ;;
        *) fail "$what: the device did not receive $bytes (got: $(received "$number"))" ;;
    esac
}

# A device at its text terminal, as when just plugged in: the connect takes
# the twenty tries it needs there. Each run leaves it there again.
start_device 41 --start terminal --adc 512 --pins 0x15 --log "$work/sim41.log"
device=$port

cli --port "$device" info
expect "info" 0
case "$out" in
    *"Bus Pirate v3.5"*"Firmware v5.10"*) ;;
    *) fail "info: printed '$out', wanted the identification text" ;;
esac

cli --port "$device" voltage
expect "voltage, after a run" 0 "512"

# Every other command on a device of its own in binary mode, which spares the
# ten seconds of a connect from the text terminal.
number=43
# run_fresh DESCRIPTION STDOUT BYTES ARGS...: runs ARGS on a fresh device and
# checks the output and the bytes the device received.
run_fresh() {
    local what=$1 want_out=$2 bytes=$3
    shift 3
    start_device "$number" --start bitbang --pins 0x15 --log "$work/sim$number.log"
    cli --port "$port" "$@"
    expect "$what" 0 "$want_out"
    [ -z "$bytes" ] || expect_received "$what" "$number" "$bytes"
    number=$((number + 1))
}
run_fresh "pins" "CS=1 MISO=0 CLK=1 MOSI=0 AUX=1" "5F" pins
run_fresh "power on" "" "05 4B" power on
run_fresh "power off" "" "05 40" power off
run_fresh "pwm setup" "" "12 00 32 00 FF FF" pwm 50 0 255 255
run_fresh "pwm off" "" "00 13" pwm off

if [ -n "$wine_run" ]; then missing=COM98; else missing=$work/no-such-port; fi
cli --port "$missing" voltage
expect "a missing port" 1 ""
[ -n "$err" ] || fail "a missing port: nothing on standard error"

# The command line's cases are checked in full by tst_cli_command_line; here
# only that a refusal reaches the exit status and leaves the device alone.
for usage in "" "--port $device pwm 101 0 0 0"; do
    # shellcheck disable=SC2086 # the words are meant to split
    cli $usage
    expect "usage '$usage'" 2 ""
done

cli --help
expect "--help" 0
case "$out" in *"Usage: quorvane-cli"*) ;; *) fail "--help: no usage text" ;; esac
cli --version
expect "--version" 0
case "$out" in "quorvane-cli "*) ;; *) fail "--version: printed '$out'" ;; esac

start_device 42 --silent
cli --port "$port" voltage
expect "a device that does not answer" 3 ""
[ -n "$err" ] || fail "a device that does not answer: nothing on standard error"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "quorvane-cli end to end: all checks passed"

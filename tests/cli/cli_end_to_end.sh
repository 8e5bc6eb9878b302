#!/usr/bin/env bash
# quorvane-cli end to end against the emulated device: each command's output,
# the bytes the device received, what lasts on the device from one run to the
# next (its state report), and the exit statuses for a missing port, bad
# usage, a device that does not answer or answers wrongly, a failed output,
# signals, and the watch and stream commands' lines and endings.
#
#   cli_end_to_end.sh --sim QUORVANE_SIM --cli QUORVANE_CLI
#   cli_end_to_end.sh --sim QUORVANE_SIM --cli QUORVANE_CLI.exe --wine WINE_RUN
#
# Natively the devices' ports are opened by path; under wine they are COM41 and up
# (dosdevices/com41 ... in WINE_RUN's prefix).
set -uo pipefail

# shellcheck source=../support/cli_preamble.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/cli_preamble.sh" quorvane-cli-e2e "$@"

# start_device NUMBER SIM-OPTIONS...: sets port to the name to open.
start_device() {
    local number=$1
    shift
    far_end_start "$number" "sim$number" "$@"
    port=$far_end_port
}

# cli ARGS...: runs quorvane-cli; sets status, out (CR dropped: the device's
# text ends its lines with CR LF) and err. $work/out keeps the bytes as written.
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

# The bytes a device received, as hex pairs, from its log; from line FROM on
# when given.
received() {
    awk -v from="${2:-1}" 'NR >= from && $2 == "in" { printf "%s ", $3 }' "$work/sim$1.log"
}
log_lines() { wc -l <"$work/sim$1.log"; }
# What lasts on device NUMBER, from its state report.
state_of() { cat "$work/sim$1.state"; }
expect_state() {
    local what=$1 number=$2 want=$3
    case " $(state_of "$number") " in
        *" $want "*) ;;
        *) fail "$what: the device's state is '$(state_of "$number")', wanted $want" ;;
    esac
}
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
expect_received() {
    local what=$1 number=$2 bytes=$3
    case " $(received "$number") " in
        *" $bytes "*) ;;
        *) fail "$what: the device did not receive $bytes (got: $(received "$number"))" ;;
    esac
}

# A device at its text terminal, as when just plugged in: the connect takes
# the tries it needs there (two here; the device's own twenty, some ten
# seconds, are the serial tests' to pay). Each run leaves it in binary bitbang
# mode, so that the next run is answered at its first 0x00.
start_device 41 --start terminal --entry-zeros 2 --adc 512 --pins 0x15 --log "$work/sim41.log" \
    --state "$work/sim41.state"
device=$port

cli --port "$device" info
expect "info" 0
case "$out" in
    *"Bus Pirate v3.5"*"Firmware v5.10"*) ;;
    *) fail "info: printed '$out', wanted the identification text" ;;
esac
# The device's bytes unchanged: its CR LF line ends, no CR added before LF (as
# Windows does to standard output in text mode).
if grep -q $'\r\r' "$work/out" || ! grep -q $'\r$' "$work/out"; then
    fail "info: line ends changed on the way: $(od -c "$work/out" | head -n 3)"
fi

expect_state "info" 41 "mode=BBIO1"

cli --port "$device" voltage
expect "voltage, after a run" 0 "3.30"
from=$(($(log_lines 41) + 1))
cli --port "$device" voltage --raw
expect "voltage --raw, the second in a row" 0 "512"
[ "$(received 41 "$from")" = "00 00 14 00 " ] ||
    fail "the second voltage in a row: received $(received 41 "$from"), wanted the connect's one 00 and the reading"

# Outputs that last: the PWM through later runs until 'pwm off', 'reset' or
# 'info'; the supplies as 'power on' set them; 'reset' back to the terminal.
cli --port "$device" pwm --hz 1000 --duty 50
expect "pwm --hz 1000 --duty 50" 0 "PWM at 1000.00 Hz, duty cycle 50.00 %"
for command in voltage pins "watch --count 2"; do
    # shellcheck disable=SC2086 # the words are meant to split
    cli --port "$device" $command
    expect "$command after pwm" 0
    expect_state "$command after pwm" 41 "pwm=on prescaler=0 duty=8000 period=15999"
done
cli --port "$device" power on
expect "power on" 0 ""
cli --port "$device" voltage
expect "voltage after power on" 0 "3.30"
expect_state "voltage after power on" 41 "power=on"
cli --port "$device" power off
expect "power off" 0 ""
expect_state "power off" 41 "power=off"
cli --port "$device" reset
expect "reset" 0 ""
expect_state "reset" 41 "mode=terminal power=off pull-ups=off pwm=off"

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
run_fresh "power on" "" "C0" power on
run_fresh "power off" "" "80" power off
run_fresh "pwm setup" "" "12 00 32 00 FF FF" pwm 50 0 255 255
run_fresh "pwm by frequency, 1:8" "PWM at 50.00 Hz, duty cycle 25.00 %" "12 01 27 10 9C 3F" \
    pwm --hz 50 --duty 25
run_fresh "pwm off" "" "00 13" pwm off
run_fresh "reset" "" "00 0F" reset

# --- bitbang mode: pins that drive, calls that compose, the counter, the board test ---
# What a run set is kept in a folder of this test's own.
if [ -n "$wine_run" ]; then
    export QUORVANE_RUNTIME_DIR="Z:$work/runtime"
else
    export QUORVANE_RUNTIME_DIR="$work/runtime"
fi
# bitbang_run DESCRIPTION STATUS STDOUT BYTES ARGS...: runs ARGS on device $bb
# and checks the status, the output and the bytes it received in this run.
bitbang_run() {
    local what=$1 want_status=$2 want_out=$3 bytes=$4
    shift 4
    local from=$(($(log_lines "$bb") + 1))
    cli --port "$bb_port" "$@"
    expect "$what" "$want_status" "$want_out"
    [ "$(received "$bb" "$from")" = "$bytes" ] ||
        fail "$what: received '$(received "$bb" "$from")', wanted '$bytes'"
}
start_device "$number" --start bitbang --firmware 6.1 --frequency 1000 --circuit MISO=1 \
    --long-selftest-failures 6 --entry-zeros 2 --log "$work/sim$number.log" \
    --state "$work/sim$number.state"
bb=$number bb_port=$port
number=$((number + 1))
levels="CS=1 MISO=1 CLK=0 MOSI=0 AUX=1"
# The levels first (CS's latch keeps its level), the directions, the levels
# again for AUX, whose latch held what it read: no pin drives another level
# on the way.
bitbang_run "pins AUX=1 cs=1 --pull-ups on" 0 "$levels" "00 B1 4E B1 " pins AUX=1 cs=1 --pull-ups on
expect_state "pins AUX=1 cs=1" "$bb" "power=off pull-ups=on pwm=off AUX=1 MOSI=in CLK=in MISO=in CS=1"
bitbang_run "power on keeps the driven pins and pull-ups" 0 "" "00 F1 " power on
expect_state "power on" "$bb" "power=on pull-ups=on pwm=off AUX=1 MOSI=in CLK=in MISO=in CS=1"
# A read puts the levels in force with the directions.
bitbang_run "a pins read keeps the directions" 0 "$levels" "00 F1 4E " pins
expect_state "a pins read" "$bb" "power=on pull-ups=on pwm=off AUX=1 MOSI=in CLK=in MISO=in CS=1"
bitbang_run "a pin the circuit drives the other way" 5 "$levels" "00 F1 4C F1 " pins MISO=0
case "$err" in
    *"MISO is driven low (0) but reads high (1)"*) ;;
    *) fail "a conflicting pin: standard error says '$err', wanted MISO and both levels" ;;
esac
expect_state "a conflicting pin" "$bb" "power=on pull-ups=on pwm=off AUX=1 MOSI=in CLK=in MISO=0 CS=1"
bitbang_run "AUX and MISO inputs again, the pull-ups off" 0 "CS=1 MISO=1 CLK=0 MOSI=0 AUX=0" \
    "00 D1 5E " pins aux=in MISO=in --pull-ups off
cli --port "$bb_port" pwm --hz 1000 --duty 50
expect "pwm after pins" 0
bitbang_run "a pins read keeps AUX an output under the PWM" 0 "$levels" "00 C1 4E " pins
expect_state "pins under the PWM" "$bb" "power=on pull-ups=off pwm=on"
# The PWM is cleared first, or its output would hold AUX.
bitbang_run "freq" 0 "1000 Hz" "00 00 13 00 16 " freq
case "$err" in *"cleared (0x13) before the count"*) ;; *) fail "freq: did not say that it cleared the PWM ($err)" ;; esac
expect_state "freq" "$bb" "power=on pull-ups=off pwm=off"
bitbang_run "boardtest --long without jumpers" 5 \
    "6 checks failed in the long self-test: the board did not pass (without its jumpers the long test counts failures: a v3 with none fitted reports 6)." \
    "00 11 FF " boardtest --long
case "$err" in
    *"disconnect the circuit"*"on v3 Vpu to +5V and ADC to +3.3V; on v4 ADC to +3.3V"*EEPROM*) ;;
    *) fail "boardtest: standard error says '$err', wanted the warnings" ;;
esac
expect_state "boardtest" "$bb" "power=off pull-ups=off pwm=off AUX=in MOSI=in CLK=in MISO=in CS=in levels=0x02 loop=off"
bitbang_run "a pins read after the board test" 0 "CS=0 MISO=1 CLK=0 MOSI=0 AUX=0" "00 5F " pins
bitbang_run "boardtest" 0 "0 checks failed in the short self-test: the board passed." \
    "00 10 FF " boardtest
bitbang_run "pins CS=1 before info" 0 "CS=1 MISO=1 CLK=0 MOSI=0 AUX=0" "00 81 5E " pins CS=1
cli --port "$bb_port" info
expect "info with the versions" 0
case "$out" in
    *"Firmware v6.1 r1676"*"Bus Pirate v3.b, firmware v6.1") ;;
    *) fail "info: printed '$out', wanted the text and then the versions" ;;
esac
bitbang_run "info forgets the driven pins" 0 "CS=0 MISO=1 CLK=0 MOSI=0 AUX=0" "00 5F " pins
# Another port (another device) inherits nothing; a device that came from its
# text terminal has lost what a run set.
bitbang_run "CS driven on the first device" 0 "CS=1 MISO=1 CLK=0 MOSI=0 AUX=0" "00 81 5E " pins CS=1
start_device "$number" --start bitbang --log "$work/sim$number.log"
cli --port "$port" pins
expect "another device" 0 "CS=0 MISO=0 CLK=0 MOSI=0 AUX=0"
expect_received "another device" "$number" "00 5F"
number=$((number + 1))
# The same port, now a device just plugged in (at its text terminal): the
# record is stale, the read releases nothing it does not hold.
start_device "$bb" --start terminal --entry-zeros 2 --log "$work/sim$bb.log"
bitbang_run "a device plugged in since" 0 "CS=0 MISO=0 CLK=0 MOSI=0 AUX=0" "00 00 5F " pins

# A pin request the device never answered is not recorded as done: the next
# run drives nothing it never drove, and finds no conflict.
start_device "$number" --start bitbang --answer-first 1 --log "$work/sim$number.log"
cli --port "$port" pins CS=1
expect "pins CS=1 unanswered" 3 ""
start_device "$number" --start bitbang --log "$work/sim$number.log"
cli --port "$port" pins
expect "a read after an unanswered request" 0 "CS=0 MISO=0 CLK=0 MOSI=0 AUX=0"
expect_received "a read after an unanswered request" "$number" "00 5F"
number=$((number + 1))

# Firmware without the counter: exit 3 saying which has it, the line in step.
start_device "$number" --start bitbang --log "$work/sim$number.log" --state "$work/sim$number.state"
cli --port "$port" freq
expect "freq without a counter" 3 ""
case "$err" in *"no frequency counter"*"v6.0"*) ;; *) fail "freq without a counter: '$err'" ;; esac
expect_received "freq without a counter" "$number" "00 16 00"
cli --port "$port" voltage --raw
expect "a reading after freq without a counter" 0 "0"
number=$((number + 1))

# Firmware 7.1 answers the pin commands with the levels alone.
start_device "$number" --start bitbang --firmware 7.1 --pins 0x15 --log "$work/sim$number.log"
cli --port "$port" pins CS=0 MOSI=1
expect "pins on 7.1" 0 "CS=0 MISO=0 CLK=1 MOSI=1 AUX=1"
cli --port "$port" pins
expect "a pins read on 7.1" 0 "CS=0 MISO=0 CLK=1 MOSI=1 AUX=1"
expect_received "a pins read on 7.1" "$number" "00 88 56 88 00 88 56"
number=$((number + 1))

if [ -n "$wine_run" ]; then missing=COM98; else missing=$work/no-such-port; fi
cli --port "$missing" voltage
expect "a missing port" 1 ""
[ -n "$err" ] || fail "a missing port: nothing on standard error"

# The command line's cases are checked in full by tst_cli_command_line; here
# only that a refusal reaches the exit status and leaves the device alone.
for usage in "" "--port $device pwm 101 0 0 0" "--port $device pwm --hz 5000000 --duty 50"; do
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

# Every command against a device that answers binary mode and then falls
# silent, and one that answers it and then sends wrong bytes: exit 3, the
# reason on standard error, nothing on standard output. The runs are slow (a
# silent device runs every read to its timeout), so they run side by side.
commands=("info" "voltage" "pins" "power on" "power off" "pwm 50 0 255 255" "pwm off" "reset")
fault_runs=()
number=60
for fault in "--answer-first 1" "--garble-after 1"; do
    for command in "${commands[@]}"; do
        # shellcheck disable=SC2086 # the words are meant to split
        start_device "$number" --start bitbang $fault
        (
            # shellcheck disable=SC2086
            "${runner[@]}" --port "$port" $command >"$work/fault$number.out" 2>"$work/fault$number.err"
            echo $? >"$work/fault$number.status"
        ) &
        fault_runs+=("$number:$fault:$command")
        number=$((number + 1))
    done
done
wait_for_faults() {
    local run
    for run in "${fault_runs[@]}"; do
        local n=${run%%:*}
        for _ in $(seq 1200); do
            [ -s "$work/fault$n.status" ] && break
            sleep 0.1
        done
    done
}
wait_for_faults
for run in "${fault_runs[@]}"; do
    n=${run%%:*}
    what="'${run#*:*:}' on a device with ${run#*:}"
    what=${what%:*}
    status=$(cat "$work/fault$n.status" 2>/dev/null)
    out=$(cat "$work/fault$n.out")
    err=$(cat "$work/fault$n.err")
    expect "$what" 3 ""
    case "$err" in
        *"did not answer as expected"*) ;;
        *) fail "$what: standard error says '$err', wanted why the device failed" ;;
    esac
done

# One-shot commands stopped by a signal: the exchange ends, the lock is gone,
# and the status tells which signal.
wait_for_lines() { # FILE COUNT: until FILE has COUNT lines, 10 s at most
    for _ in $(seq 200); do
        [ "$(wc -l <"$1")" -ge "$2" ] && return 0
        sleep 0.05
    done
    return 1
}
wait_for_received() { # NUMBER BYTE: until the device's log shows BYTE received
    for _ in $(seq 200); do
        case " $(received "$1") " in *" $2 "*) return 0 ;; esac
        sleep 0.05
    done
    return 1
}
# The UUCP lock file of the port at PATH (native runs).
lock_file() {
    local device folder=/var/lock
    device=$(readlink -f "$1")
    [ -d /run/lock ] && folder=/run/lock
    echo "$folder/LCK..$(echo "${device#/dev/}" | tr / _)"
}
# stop_mid_run WHAT SIGNAL STATUS SETTLED ARGS...: runs ARGS in the background,
# sends SIGNAL once the command SETTLED says the run is under way (the lock
# taken), and checks the status and that the lock is gone. SIGNAL may be
# "INT,INT": a second one right after the first. Sets took_ms, from the
# (last) signal to the end of the run.
stop_mid_run() {
    local what=$1 signals=$2 want_status=$3 settled=$4 signal
    shift 4
    local lock=/nonexistent # Windows ports take no lock file
    [ -n "$wine_run" ] || lock=$(lock_file "$port")
    "${runner[@]}" --port "$port" "$@" >"$work/out" 2>"$work/err" &
    local pid=$!
    $settled || fail "$what: the run did not get under way"
    [ -n "$wine_run" ] || [ -e "$lock" ] || fail "$what: no lock $lock while running"
    for signal in ${signals//,/ }; do
        kill -"$signal" "$pid"
        sleep 0.05
    done
    local stopped_at
    stopped_at=$(now_ms)
    wait "$pid"
    status=$?
    took_ms=$(($(now_ms) - stopped_at))
    out=$(tr -d '\r' <"$work/out")
    err=$(cat "$work/err")
    [ "$status" = "$want_status" ] || fail "$what: exit status $status, wanted $want_status ($err)"
    [ ! -e "$lock" ] || fail "$what: the lock $lock is left behind"
}
# within WHAT MS: the last stop_mid_run ended within MS of its signal.
within() {
    [ "$took_ms" -le "$2" ] || fail "$1: ended $took_ms ms after the signal, wanted at most $2"
}
# Wine hands SIGINT to the Windows program as Ctrl+C, but ends it at once on
# SIGTERM and SIGHUP (no console event), so under wine only SIGINT is checked.
if [ -n "$wine_run" ]; then stop_signals=(INT); else stop_signals=(INT TERM HUP); fi
declare -A one_shot_status=([INT]=130 [TERM]=143 [HUP]=129)
# A voltage reading from a device that fell silent lasts over a second: the
# signal comes while it waits. The stop wins over the failed reading.
for signal in "${stop_signals[@]}"; do
    signal=$signal:${one_shot_status[$signal]}
    start_device "$number" --start bitbang --answer-first 1 --log "$work/sim$number.log"
    stop_mid_run "voltage stopped by SIG${signal%:*}" "${signal%:*}" "${signal#*:}" \
        "wait_for_received $number 14" voltage
    [ -z "$out" ] || fail "voltage stopped by SIG${signal%:*}: printed '$out'"
    number=$((number + 1))
done

# A stop during a connect to a device that never answers ends between two
# entry attempts (each waits 500 ms), not after all 21.
start_device "$number" --silent --log "$work/sim$number.log"
stop_mid_run "a connect to a silent device stopped" INT 130 "wait_for_received $number 00" voltage
within "a connect to a silent device stopped" 1500
number=$((number + 1))

# A second Ctrl+C ends the run at once: 'reset' waits two seconds for the
# device after its 0x0F; the first Ctrl+C lets it, the second does not.
start_device "$number" --start bitbang --log "$work/sim$number.log"
stop_mid_run "reset stopped by a second SIGINT" INT,INT 130 "wait_for_received $number 0F" reset
within "reset stopped by a second SIGINT" 1200
number=$((number + 1))

# A selftest stopped after it switched the PWM or the supplies on (or left the
# device in raw-wire mode) still ends as a finished one does: the device back
# at its text terminal, PWM and supplies off. The device holds each reply
# 40 ms, as a USB chip's latency timer does, so that the stop lands between
# the exchange that switches something on and the selftest's own reset. A
# second stop ends it at once.
# The state is read without a fork: the moments last a few replies.
wait_for_state() { # NUMBER TEXT: until the device's state report holds TEXT, 30 s at most
    local state
    for _ in $(seq 1500); do
        state=
        read -r state 2>/dev/null <"$work/sim$1.state"
        case " $state " in *" $2 "*) return 0 ;; esac
        sleep 0.02
    done
    return 1
}
# Under wine, where only SIGINT is checked, one row per moment.
selftest_stops=(INT:pwm=on TERM:mode=RAW1 HUP:pwm=on)
[ -z "$wine_run" ] || selftest_stops=(INT:pwm=on INT:mode=RAW1)
for row in "${selftest_stops[@]}"; do
    signal=${row%%:*} on=${row#*:}
    what="selftest stopped by SIG$signal once $on"
    start_device "$number" --start bitbang --latency-timer 40 --log "$work/sim$number.log" \
        --state "$work/sim$number.state"
    stop_mid_run "$what" "$signal" "${one_shot_status[$signal]}" "wait_for_state $number $on" \
        selftest
    within "$what" 5000
    expect_state "$what" "$number" "mode=terminal power=off pull-ups=off pwm=off"
    case "$err" in
        *"stopped; the device was reset"*) ;;
        *) fail "$what: standard error says '$err', wanted that the device was reset" ;;
    esac
    [ -z "$out" ] || fail "$what: printed '$out'"
    number=$((number + 1))
done
start_device "$number" --start bitbang --latency-timer 40 --log "$work/sim$number.log" \
    --state "$work/sim$number.state"
stop_mid_run "selftest stopped by a second SIGINT" INT,INT 130 "wait_for_state $number pwm=on" \
    selftest
within "selftest stopped by a second SIGINT" 1200
number=$((number + 1))

# A board test stopped by a second Ctrl+C while its checks run (here slower
# than the run's half second): the run ends at once, and the device leaves
# its echo loop by itself with the 0xFF sent with the command. The next run
# takes what the device still owed and is answered at its first 0x00.
start_device "$number" --start bitbang --selftest-ms 1500 --log "$work/sim$number.log" \
    --state "$work/sim$number.state"
stop_mid_run "boardtest --long stopped by a second SIGINT" INT,INT 130 \
    "wait_for_received $number 11" boardtest --long
within "boardtest --long stopped by a second SIGINT" 500
from=$(($(log_lines "$number") + 1))
cli --port "$port" pins
expect "pins right after an abandoned board test" 0 "CS=0 MISO=0 CLK=0 MOSI=0 AUX=0"
[ "$(received "$number" "$from")" = "00 5F " ] ||
    fail "pins right after an abandoned board test: the device received $(received "$number" "$from")"
expect_state "pins right after an abandoned board test" "$number" "loop=off"
number=$((number + 1))

# Ctrl+C during a count ends the run within half a second; the next run takes
# the answer still on its way and is in step.
start_device "$number" --start bitbang --firmware 6.1 --frequency 100 --log "$work/sim$number.log"
stop_mid_run "freq stopped by SIGINT" INT 130 "wait_for_received $number 16" freq
within "freq stopped by SIGINT" 500
cli --port "$port" voltage --raw
expect "a reading right after a stopped count" 0 "0"
number=$((number + 1))

# An output that fails (not a closed pipe): the reason and status 4, for
# watch and a one-shot command alike, the port given back.
if [ -w /dev/full ]; then
    for command in "watch --interval 20" "voltage" "stream"; do
        start_device "$number" --start bitbang --adc 512
        # shellcheck disable=SC2086 # the words are meant to split
        "${runner[@]}" --port "$port" $command >/dev/full 2>"$work/err"
        status=$?
        err=$(cat "$work/err")
        out=
        expect "$command > /dev/full" 4
        case "$err" in
            *"cannot write the output"*) ;;
            *) fail "$command > /dev/full: standard error says '$err', wanted the reason" ;;
        esac
        [ -n "$wine_run" ] || [ ! -e "$(lock_file "$port")" ] ||
            fail "$command > /dev/full: the lock is left behind"
        number=$((number + 1))
    done
    # The help and the version alike: nothing written is no success.
    for option in --help --version; do
        "${runner[@]}" "$option" >/dev/full 2>"$work/err"
        status=$?
        err=$(cat "$work/err")
        out=
        expect "$option > /dev/full" 4
        case "$err" in
            *"cannot write the output"*) ;;
            *) fail "$option > /dev/full: standard error says '$err', wanted the reason" ;;
        esac
    done
fi

# --- watch ---------------------------------------------------------------------------

# check_watch_lines DESCRIPTION FILE HEADER COLUMNS INTERVAL_MS: every line of FILE
# (CR dropped) complete: the header if given, then lines of COLUMNS fields:
# seconds from 0.000 up, never before their deadline, the UTC time, and per
# reading its fields; volts = reading / 1024 x 6.6.
check_watch_lines() {
    local what=$1 file=$2 header=$3 columns=$4 interval=$5
    tr -d '\r' <"$file" >"$work/lines"
    if [ -n "$header" ]; then
        [ "$(head -n 1 "$work/lines")" = "$header" ] ||
            fail "$what: header '$(head -n 1 "$work/lines")', wanted '$header'"
        sed -i 1d "$work/lines"
    fi
    [ -z "$(tail -c 1 "$file")" ] || fail "$what: the last line is cut short"
    local problems
    problems=$(awk -F, -v columns="$columns" -v interval="$interval" -v voltage="${header:-$6}" '
        function bad(why) { print "line " NR ": " why ": " $0; exit }
        NF != columns { bad("wanted " columns " fields") }
        $1 !~ /^[0-9]+\.[0-9][0-9][0-9]$/ { bad("seconds") }
        NR == 1 && $1 != "0.000" { bad("the first reading not at 0.000") }
        $1 * 1000 < (NR - 1) * interval - 0.5 { bad("before its deadline") }
        NR > 1 && $1 <= last { bad("time going back") }
        { last = $1 }
        $2 !~ /^20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.[0-9][0-9][0-9]Z$/ { bad("UTC time") }
        voltage ~ /reading/ {
            if ($3 !~ /^[0-9]+$/ || $3 > 1023) bad("reading")
            if ($4 != sprintf("%.2f", $3 / 1024 * 6.6)) bad("volts")
        }
        { for (i = NF - (voltage ~ /CS/ ? 4 : 0); voltage ~ /CS/ && i <= NF; i++)
              if ($i != "0" && $i != "1") bad("pin level") }
    ' "$work/lines")
    [ -z "$problems" ] || fail "$what: $problems"
}
lines_in() { tr -d '\r' <"$1" | grep -c .; }
count_received() { received "$1" | grep -o "$2" | wc -l; }
both_header="seconds,utc,reading,volts,CS,MISO,CLK,MOSI,AUX"

start_device "$number" --start bitbang --adc vary --pins vary --log "$work/sim$number.log"
cli --port "$port" watch --count 5 --interval 50
expect "watch --count 5" 0
check_watch_lines "watch --count 5" "$work/out" "$both_header" 9 50
[ "$(lines_in "$work/out")" = 6 ] || fail "watch --count 5: $(lines_in "$work/out") lines, wanted 6"
[ "$(tr -cd '\r' <"$work/out" | wc -c)" = 0 ] || fail "watch --count 5: CR in the lines"
[ "$(tr -d '\r' <"$work/out" | cut -d, -f3 | sort -u | wc -l)" -gt 2 ] ||
    fail "watch --count 5: the probe did not move: $out"
# One re-entry and 0x14 per tick for the probe, one 0x5F for the pins.
[ "$(received "$number" | grep -o "00 14" | wc -l)" = 5 ] ||
    fail "watch --count 5: wanted five 00 14 (got: $(received "$number"))"
[ "$(count_received "$number" 5F)" = 5 ] || fail "watch --count 5: wanted five 5F"
[ "$(count_received "$number" 0F)" = 0 ] || fail "watch --count 5: the device was reset"
number=$((number + 1))

start_device "$number" --start bitbang --adc 512 --pins 0x15 --log "$work/sim$number.log"
cli --port "$port" watch voltage --duration 0.5 --no-header
expect "watch voltage --duration 0.5" 0
check_watch_lines "watch voltage --duration 0.5" "$work/out" "" 4 100 reading
[ "$(lines_in "$work/out")" = 5 ] || fail "watch --duration 0.5: $(lines_in "$work/out") lines, wanted 5"
[ "$(tr -d '\r' <"$work/out" | cut -d, -f3- | sort -u)" = "512,3.30" ] ||
    fail "watch voltage: readings '$out', wanted 512,3.30 each"
# In a comma-decimal locale the numbers keep their point (a comma would add a field).
locale -a | grep -qix 'de_DE\.utf-\?8' ||
    fail "the locale de_DE.UTF-8 is missing: run scripts/setup-deps.sh"
LC_ALL=de_DE.UTF-8 cli --port "$port" watch voltage --count 2 --no-header
expect "watch voltage in de_DE" 0
[ "$(tr -d '\r' <"$work/out" | cut -d, -f3- | sort -u)" = "512,3.30" ] ||
    fail "watch voltage in de_DE: readings '$out', wanted 512,3.30 each"
LC_ALL=de_DE.UTF-8 cli --port "$port" voltage
expect "voltage in de_DE" 0 "3.30"
[ "$(count_received "$number" 5F)" = 0 ] || fail "watch voltage: the pins were read"
number=$((number + 1))

start_device "$number" --start bitbang --pins 0x15 --log "$work/sim$number.log"
cli --port "$port" watch pins --count 3 --interval 10
expect "watch pins --count 3" 0
check_watch_lines "watch pins" "$work/out" "seconds,utc,CS,MISO,CLK,MOSI,AUX" 7 10
[ "$(tr -d '\r' <"$work/out" | sed 1d | cut -d, -f3- | sort -u)" = "1,0,1,0,1" ] ||
    fail "watch pins: levels '$out', wanted 1,0,1,0,1 each"
[ "$(count_received "$number" 5F)" = 3 ] || fail "watch pins: wanted three 5F"
number=$((number + 1))

# A closed output (| head) ends the watch quietly, the device in binary mode.
start_device "$number" --start bitbang --adc vary --log "$work/sim$number.log"
"${runner[@]}" --port "$port" watch --interval 20 2>"$work/err" | head -n 3 >"$work/out"
status=${PIPESTATUS[0]}
out=$(tr -d '\r' <"$work/out")
err=$(cat "$work/err")
expect "watch | head -n 3" 0
# Nothing on standard error but, on a busy machine, the count of skipped readings.
[ -z "$(grep -v "readings skipped" <<<"$err")" ] || fail "watch | head -n 3: standard error says '$err'"
[ "$(lines_in "$work/out")" = 3 ] || fail "watch | head -n 3: $(lines_in "$work/out") lines"
number=$((number + 1))

# A pulled cable mid-run: exit 3 with the reason, the lines before it intact.
start_device "$number" --start bitbang --adc vary --pins vary --hangup-after 40
cli --port "$port" watch --interval 20
expect "watch, cable pulled" 3
check_watch_lines "watch, cable pulled" "$work/out" "$both_header" 9 20
[ "$(lines_in "$work/out")" -ge 2 ] || fail "watch, cable pulled: no readings before it"
case "$err" in
    *"did not answer as expected"*) ;;
    *) fail "watch, cable pulled: standard error says '$err'" ;;
esac
number=$((number + 1))

# Ctrl+C, SIGTERM and SIGHUP are watch's normal end: exit 0, every line
# whole, the port free again.
for signal in "${stop_signals[@]}"; do
    start_device "$number" --start bitbang --adc vary --pins vary --log "$work/sim$number.log"
    stop_mid_run "watch stopped by SIG$signal" "$signal" 0 "wait_for_lines $work/out 4" \
        watch --interval 20
    check_watch_lines "watch stopped by SIG$signal" "$work/out" "$both_header" 9 20
    number=$((number + 1))
done

# A stop while the reader does not read (the output blocked) ends the watch
# within a second. The pipe is made small, so that it fills in a moment.
# Under wine the write the stop ends is Windows's WriteFile.
start_device "$number" --start bitbang --adc vary --pins vary
blocked=$(python3 - "$port" "${runner[@]}" <<'PYTHON'
import fcntl, os, select, signal, subprocess, sys, time
read_end, write_end = os.pipe()
fcntl.fcntl(write_end, 1031, 4096)  # F_SETPIPE_SZ: one page
run = subprocess.Popen(sys.argv[2:] + ["--port", sys.argv[1], "watch", "--interval", "20"],
                       stdout=write_end, stderr=subprocess.DEVNULL)
os.close(write_end)
import array, termios
size = array.array("i", [0])
for _ in range(400):  # until the pipe holds all but a line's room
    fcntl.ioctl(read_end, termios.FIONREAD, size)
    if size[0] > 4096 - 80:
        break
    time.sleep(0.05)
time.sleep(0.2)
run.send_signal(signal.SIGINT)
start = time.monotonic()
try:
    status = run.wait(timeout=10)
except subprocess.TimeoutExpired:
    run.kill()
    status = "hung"
print(status, int((time.monotonic() - start) * 1000))
PYTHON
)
[ "${blocked% *}" = 0 ] || fail "watch with a reader that never reads: status ${blocked% *} after SIGINT"
[ "${blocked#* }" -le 1000 ] 2>/dev/null ||
    fail "watch with a reader that never reads: ended ${blocked#* } ms after SIGINT"
[ -n "$wine_run" ] || [ ! -e "$(lock_file "$port")" ] ||
    fail "watch with a blocked output: the lock is left behind"
number=$((number + 1))

# --- stream --------------------------------------------------------------------------

# check_stream_lines DESCRIPTION FILE HEADER: every line whole, the samples
# numbered from 0 without a gap, their time the number at the device's 40,000
# in 7 s (114,286 baud), the
# volts the reading's, and the reading the device's counting sequence (sample
# n reads n modulo 1024): a sample dropped, doubled or misframed breaks it.
check_stream_lines() {
    local what=$1 file=$2 header=$3
    tr -d '\r' <"$file" >"$work/lines"
    if [ "$header" = yes ]; then
        [ "$(head -n 1 "$work/lines")" = "sample,seconds,reading,volts" ] ||
            fail "$what: header '$(head -n 1 "$work/lines")'"
        sed -i 1d "$work/lines"
    fi
    [ -z "$(tail -c 1 "$file")" ] || fail "$what: the last line is cut short"
    local problems
    problems=$(awk -F, '
        function bad(why) { print "line " NR ": " why ": " $0; exit }
        NF != 4 { bad("wanted 4 fields") }
        $1 != NR - 1 { bad("sample number") }
        $2 != sprintf("%.6f", $1 * 7 / 40000) { bad("seconds") }
        $3 != $1 % 1024 { bad("not the counting sequence") }
        $4 != sprintf("%.2f", $3 / 1024 * 6.6) { bad("volts") }
    ' "$work/lines")
    [ -z "$problems" ] || fail "$what: $problems"
}
# The number in "N samples received" on standard error, and in "M written".
samples_received() { sed -n 's/.*: \([0-9]*\) samples received.*/\1/p' <<<"$err"; }
samples_written() { sed -n 's/.* \([0-9]*\) written;.*/\1/p' <<<"$err"; }

# slow_reader OUT ERR PAUSE STOP_AFTER ARGS...: runs quorvane-cli ARGS with
# its standard output a pipe that nobody reads for PAUSE seconds, then read
# to the end into OUT; sends SIGINT STOP_AFTER seconds in (never if empty).
# Sets status.
slow_reader() {
    local out_file=$1 err_file=$2 pause=$3 stop_after=$4
    shift 4
    status=$(python3 - "$out_file" "$err_file" "$pause" "$stop_after" "${runner[@]}" "$@" <<'PYTHON'
import os, shutil, signal, subprocess, sys, time
out_file, err_file, pause, stop_after = sys.argv[1:5]
read_end, write_end = os.pipe()
with open(err_file, "wb") as err:
    run = subprocess.Popen(sys.argv[5:], stdout=write_end, stderr=err)
os.close(write_end)
start = time.monotonic()
if stop_after:
    time.sleep(float(stop_after))
    run.send_signal(signal.SIGINT)
time.sleep(max(0.0, float(pause) - (time.monotonic() - start)))
with os.fdopen(read_end, "rb") as reader, open(out_file, "wb") as out:
    shutil.copyfileobj(reader, out)
try:
    print(run.wait(timeout=30))
except subprocess.TimeoutExpired:
    run.kill()
    print("hung")
PYTHON
)
    out=$(tr -d '\r' <"$out_file")
    err=$(cat "$err_file")
}

# A count, the bytes the device took (the connect's 0x00, 0x15, the stop byte
# and the re-entry) and the device left in bitbang mode.
start_device "$number" --start bitbang --stream count --log "$work/sim$number.log" \
    --state "$work/sim$number.state"
cli --port "$port" stream --count 3000
expect "stream --count 3000" 0
check_stream_lines "stream --count 3000" "$work/out" yes
[ "$(lines_in "$work/out")" = 3001 ] || fail "stream --count 3000: $(lines_in "$work/out") lines"
[ "$(received "$number")" = "00 15 00 00 " ] ||
    fail "stream --count 3000: the device received $(received "$number")"
expect_state "stream --count 3000" "$number" "mode=BBIO1"
# Nothing lost on the way: what the program received is what the device sent
# (less its two "BBIO1"), two bytes a sample.
sent=$(awk '$2 == "out"' "$work/sim$number.log" | wc -l)
[ "$(samples_received)" = $(((sent - 10) / 2)) ] ||
    fail "stream --count 3000: received $(samples_received) samples, the device sent $(((sent - 10) / 2))"
cli --port "$port" voltage --raw
expect "voltage after a stream" 0
number=$((number + 1))

# The line's full rate for a while, no header: every sample there, in order.
# Five seconds here (the minute is in bench/bench_stream_cli.sh).
start_device "$number" --start bitbang --stream count --paced
cli --port "$port" stream --seconds 5 --no-header
expect "stream --seconds 5" 0
check_stream_lines "stream --seconds 5" "$work/out" no
[ "$(lines_in "$work/out")" = 28572 ] || fail "stream --seconds 5: $(lines_in "$work/out") lines"
[ "$(samples_written)" = 28572 ] || fail "stream --seconds 5: standard error says '$err'"
number=$((number + 1))

# A reader that does not read for four seconds (longer than the pipe and the
# port hold, so that the line is lost unless it is read on meanwhile): every
# sample still there, in order, and the count on standard error the file's.
start_device "$number" --start bitbang --stream count --paced
slow_reader "$work/out" "$work/err" 4 "" --port "$port" stream --seconds 6 --no-header
expect "stream with a slow reader" 0
check_stream_lines "stream with a slow reader" "$work/out" no
[ "$(lines_in "$work/out")" = 34286 ] || fail "stream with a slow reader: $(lines_in "$work/out") lines"
[ "$(samples_written)" = 34286 ] || fail "stream with a slow reader: standard error says '$err'"
number=$((number + 1))

# A reader that pauses longer than the ring holds (some eleven seconds, hence
# the fourteen here): the samples it missed are left out as one gap in the
# numbers, never renumbered, counted on standard error, and the run exits 4.
start_device "$number" --start bitbang --stream count --paced
slow_reader "$work/out" "$work/err" 14 "" --port "$port" stream --seconds 15 --no-header
expect "stream with a reader that falls behind" 4
problems=$(tr -d '\r' <"$work/out" | awk -F, '
    function bad(why) { print "line " NR ": " why ": " $0; failed = 1; exit }
    NR > 1 && $1 <= last { bad("numbers out of order") }
    NR > 1 && $1 != last + 1 { jumps++ }
    $3 != $1 % 1024 { bad("not the counting sequence") }
    $2 != sprintf("%.6f", $1 * 7 / 40000) { bad("seconds") }
    { last = $1 }
    END {
        if (failed) exit
        if (jumps != 1) print jumps + 0 " gaps, wanted 1"
        if (last != 85714) print "the last sample " last ", wanted 85714"
    }')
[ -z "$problems" ] || fail "stream with a reader that falls behind: $problems"
[ "$(samples_written)" = "$(lines_in "$work/out")" ] ||
    fail "stream with a reader that falls behind: $(lines_in "$work/out") lines, standard error says '$err'"
case "$err" in
    *" samples not written, in 1 gap in the numbers: the output could not keep up."*) ;;
    *) fail "stream with a reader that falls behind: standard error says '$err'" ;;
esac
number=$((number + 1))

# Stopped while the reader does not read: the lines written whole, and
# "written" counts exactly the lines the file has.
start_device "$number" --start bitbang --stream count --paced --state "$work/sim$number.state"
slow_reader "$work/out" "$work/err" 3 2 --port "$port" stream
expect "stream stopped while the output is blocked" 0
check_stream_lines "stream stopped while the output is blocked" "$work/out" yes
[ "$(samples_written)" = $(($(lines_in "$work/out") - 1)) ] ||
    fail "stream stopped while the output is blocked: $(($(lines_in "$work/out") - 1)) lines, standard error says '$err'"
expect_state "stream stopped while the output is blocked" "$number" "mode=BBIO1"
number=$((number + 1))

# Ctrl+C, SIGTERM and SIGHUP end it within half a second, on a whole line,
# the lock gone and the device back in bitbang mode.
for signal in "${stop_signals[@]}"; do
    start_device "$number" --start bitbang --stream count --state "$work/sim$number.state"
    stop_mid_run "stream stopped by SIG$signal" "$signal" 0 "wait_for_lines $work/out 1000" stream
    within "stream stopped by SIG$signal" 500
    check_stream_lines "stream stopped by SIG$signal" "$work/out" yes
    expect_state "stream stopped by SIG$signal" "$number" "mode=BBIO1"
    number=$((number + 1))
done

# Standard output left closed by the caller: the port or a pipe the run opens
# must not take its number (the lines would go to the device, or the run hang
# on a pipe of its own). Writing fails as on /dev/full.
if [ -z "$wine_run" ]; then
    for command in "voltage" "stream --count 50"; do
        start_device "$number" --start bitbang --adc 512 --log "$work/sim$number.log" \
            --state "$work/sim$number.state"
        # shellcheck disable=SC2086 # the words are meant to split
        timeout 20 "${runner[@]}" --port "$port" $command >&- 2>"$work/err"
        status=$?
        err=$(cat "$work/err")
        out=
        expect "$command with standard output closed" 4
        case "$err" in
            *"cannot write the output"*) ;;
            *) fail "$command with standard output closed: standard error says '$err'" ;;
        esac
        case "$(received "$number")" in
            *0A*) fail "$command with standard output closed: the device got the lines: $(received "$number")" ;;
        esac
        expect_state "$command with standard output closed" "$number" "mode=BBIO1"
        number=$((number + 1))
    done
fi

# A closed output ends it quietly, the device back in bitbang mode.
start_device "$number" --start bitbang --stream count --state "$work/sim$number.state"
"${runner[@]}" --port "$port" stream 2>"$work/err" | head -n 3 >"$work/out"
status=${PIPESTATUS[0]}
out=$(tr -d '\r' <"$work/out")
err=$(cat "$work/err")
expect "stream | head -n 3" 0 "sample,seconds,reading,volts
0,0.000000,0,0.00
1,0.000175,1,0.01"
[ -z "$err" ] || fail "stream | head -n 3: standard error says '$err'"
expect_state "stream | head -n 3" "$number" "mode=BBIO1"
number=$((number + 1))

# A device that falls silent, and a pulled cable: exit 3 with the reason, the
# samples that came written whole.
for fault in "--stream-stall 2000" "--stream-hangup 2000"; do
    start_device "$number" --start bitbang --stream count --state "$work/sim$number.state" $fault
    cli --port "$port" stream
    expect "stream from a device with $fault" 3
    check_stream_lines "stream from a device with $fault" "$work/out" yes
    case "$err" in
        *"did not answer as expected"*) ;;
        *) fail "stream from a device with $fault: standard error says '$err'" ;;
    esac
    lines=$(lines_in "$work/out")
    [ "$lines" -gt 1 ] && [ "$lines" -le 2001 ] || fail "stream with $fault: $lines lines"
    number=$((number + 1))
done
# The stalled device still took the stop and answered the re-entry.
expect_state "stream from a stalled device" $((number - 2)) "mode=BBIO1"

# A port named with escape sequences (a link so named; COM names under wine
# cannot be) is shown, not obeyed: printed raw, its name would retitle the
# terminal and clear it.
if [ -z "$wine_run" ]; then
    start_device "$number" --start bitbang --garble-after 1
    odd="$work/tty"$'\e]0;owned\a\e[2J'
    ln -s "$port" "$odd"
    for run in "$odd:3:the device did not answer as expected" "$odd-gone:1:No such port: "; do
        name=${run%%:*} rest=${run#*:}
        cli --port "$name" voltage
        expect "a port named with escape sequences (${rest#*:})" "${rest%%:*}" ""
        case "$err" in
            *'tty\x1b]0;owned\x07\x1b[2J'*) ;;
            *) fail "a port named with escape sequences: standard error says $(printf %q "$err")" ;;
        esac
        case "$err" in
            *"${rest#*:}"*) ;;
            *) fail "a port named with escape sequences: no '${rest#*:}' in $(printf %q "$err")" ;;
        esac
        [[ "$err" != *$'\e'* && "$err" != *$'\a'* ]] ||
            fail "a port named with escape sequences: its name reached the terminal raw"
    done
    number=$((number + 1))
fi

cli --port "$device" stream --count 5 --seconds 1
expect "stream with --count and --seconds" 2 ""

cli --port "$device" watch --interval 12
expect "watch with too short an interval" 2 ""
case "$err" in *"shortest possible is 20 ms"*) ;; *) fail "too short an interval: '$err'" ;; esac

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "quorvane-cli end to end: all checks passed"

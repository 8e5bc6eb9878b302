#!/usr/bin/env bash
# quorvane-cli's i2c commands end to end against the emulated device with parts
# on its I2C bus: the scan's grid, a bus without pull-ups, register reads and
# writes with their refusals, a part that needs a repeated start, EEPROM read,
# verify and write across pages and blocks, files whole or not at all, and a
# stop mid-way that releases the bus and leaves the device in bitbang mode.
#
#   cli_i2c_end_to_end.sh --sim QUORVANE_SIM --cli QUORVANE_CLI [--wine WINE_RUN]
set -uo pipefail

# shellcheck source=../support/cli_preamble.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/cli_preamble.sh" quorvane-cli-i2c "$@"

start_device() {
    local number=$1
    shift
    far_end_start "$number" "sim$number" --start bitbang --log "$work/sim$number.log" \
        --state "$work/sim$number.state" "$@"
    port=$far_end_port
}
cli() {
    "${runner[@]}" "$@" >"$work/out" 2>"$work/err"
    status=$?
    out=$(tr -d '\r' <"$work/out")
    err=$(tr -d '\r' <"$work/err")
}
expect() {
    local what=$1 want_status=$2
    [ "$status" = "$want_status" ] || fail "$what: exit status $status, wanted $want_status (stderr: $err)"
    if [ $# -ge 3 ] && [ "$out" != "$3" ]; then
        fail "$what: printed '$out', wanted '$3'"
    fi
}
expect_err() {
    case "$err" in *"$2"*) ;; *) fail "$1: standard error '$err' does not say '$2'" ;; esac
}
expect_mode() {
    case " $(cat "$work/sim$2.state") " in
        *" mode=BBIO1 "*) ;;
        *) fail "$1: the device is not in bitbang mode: $(cat "$work/sim$2.state")" ;;
    esac
}
received() { awk '$2 == "in" { printf "%s ", $3 }' "$work/sim$1.log"; }
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
# A file name as the program is given it (a Windows path under wine).
file_arg() {
    if [ -n "$wine_run" ]; then echo "Z:${1//\//\\}"; else echo "$1"; fi
}

head -c 32768 /dev/urandom >"$work/eeprom.bin"
start_device 131 --i2c 0x20=registers --i2c 0x48=repeated-start --i2c 0x50=24C256:"$work/eeprom.bin" \
    --i2c 0x54=24C04
device=$port

# --- scan ----------------------------------------------------------------------
grid='     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f
00:                         -- -- -- -- -- -- -- -- 
10: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- 
20: 20 -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- 
30: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- 
40: -- -- -- -- -- -- -- -- 48 -- -- -- -- -- -- -- 
50: 50 -- -- -- 54 55 -- -- -- -- -- -- -- -- -- -- 
60: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- 
70: -- -- -- -- -- -- -- --                         '
cli --port "$device" i2c scan
expect "scan" 0 "$grid"
expect_mode "scan" 131
cli --port "$device" i2c scan --all --i2c-speed 400k
expect "scan --all" 0
case "$out" in *"00: -- -- -- -- -- -- -- -- -- --"*"70: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- "*) ;;
    *) fail "scan --all: '$out'" ;; esac

start_device 132 --i2c-no-pull-ups --i2c 0x50=24C02
cli --port "$port" i2c scan
expect "a bus without pull-ups" 3 ""
expect_err "a bus without pull-ups" "no pull-ups"
expect_mode "a bus without pull-ups" 132
cli --port "$port" i2c scan --pull-ups on --power on
expect "a bus pulled up by the device" 0
case "$out" in *"50: 50 --"*) ;; *) fail "a bus pulled up by the device: '$out'" ;; esac

# --- registers -----------------------------------------------------------------
cli --port "$device" i2c set 0x20 0x10 0xab 205
expect "set" 0 ""
cli --port "$device" i2c get 0x20 0x10 2
expect "get" 0 "0xab 0xcd"
cli --port "$device" i2c get 0x20 0
expect "get one" 0 "0x00"
cli --port "$device" i2c get 0x20 0x00 20
expect "get across lines" 0 "0x00 0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 0x09 0x0a 0x0b 0x0c 0x0d 0x0e 0x0f
0xab 0xcd 0x12 0x13"
cli --port "$device" i2c set 0x20 0xfc 1 2
expect "set into a read-only register" 5 ""
expect_err "set into a read-only register" "0x20 did not acknowledge byte 3 of 3 written after its address (0x02)"
cli --port "$device" i2c get 0x21 0
expect "get from nobody" 5 ""
expect_err "get from nobody" "0x21 did not acknowledge its address"
cli --port "$device" i2c get 0x48 0x10 2
expect "a repeated-start part read after a stop" 0 "0xa0 0xa1"
cli --port "$device" i2c get 0x48 0x10 2 --repeated-start
expect "a repeated-start part read after a repeated start" 0 "0xb0 0xb1"
cli --port "$device" i2c write 0x20 0x30
expect "write" 0 ""
cli --port "$device" i2c read 0x20 3
expect "read" 0 "0x30 0x31 0x32"
cli --port "$device" i2c write 0x2f 1
expect "write to nobody" 5 ""
expect_err "write to nobody" "0x2f did not acknowledge its address"
cli --port "$device" i2c get 0x80 0
expect "a 10-bit address" 2 ""
expect_mode "registers" 131

# --- EEPROMs -------------------------------------------------------------------
cli --port "$device" i2c eeprom read "$(file_arg "$work/read.bin")" --size 24C256 --i2c-speed 400k
expect "eeprom read" 0 ""
cmp -s "$work/read.bin" "$work/eeprom.bin" || fail "eeprom read: the file differs from the part"
[ ! -e "$work/read.bin.part" ] || fail "eeprom read: its temporary file is left"
cli --port "$device" i2c eeprom verify "$(file_arg "$work/eeprom.bin")" --i2c-speed 400k
expect "eeprom verify" 0 ""
cp "$work/eeprom.bin" "$work/changed.bin"
printf '\x00\xff' | dd of="$work/changed.bin" bs=1 seek=$((0x1234)) conv=notrunc status=none
if cmp -s "$work/changed.bin" "$work/eeprom.bin"; then
    printf '\x01\xfe' | dd of="$work/changed.bin" bs=1 seek=$((0x1234)) conv=notrunc status=none
fi
cli --port "$device" i2c eeprom verify "$(file_arg "$work/changed.bin")" --size 32K --i2c-speed 400k
expect "eeprom verify against another image" 5 ""
expect_err "eeprom verify against another image" "differ, the first at 0x1234"
# Writes in pages of 64 bytes, each cycle waited out; then verified.
cli --port "$device" i2c eeprom write "$(file_arg "$work/changed.bin")" --i2c-speed 400k
expect "eeprom write" 0 ""
cli --port "$device" i2c eeprom read "$(file_arg "$work/back.bin")" --size 32768 --i2c-speed 400k
cmp -s "$work/back.bin" "$work/changed.bin" || fail "eeprom write: the part does not hold the file"
# A 24C04 is two blocks of 256 bytes at 0x54 and 0x55.
head -c 512 /dev/urandom >"$work/small.bin"
cli --port "$device" i2c eeprom write "$(file_arg "$work/small.bin")" --address 0x54
expect "eeprom write of a 24C04" 0 ""
cli --port "$device" i2c eeprom read "$(file_arg "$work/small-back.bin")" --size 24C04 --address 0x54
cmp -s "$work/small-back.bin" "$work/small.bin" || fail "24C04: read back differs"
# Files whole or not at all: a read that fails leaves the old file as it was.
echo "keep me" >"$work/kept.bin"
cli --port "$device" i2c eeprom read "$(file_arg "$work/kept.bin")" --size 24C02 --address 0x60
expect "eeprom read from nobody" 5 ""
[ "$(cat "$work/kept.bin")" = "keep me" ] || fail "eeprom read from nobody: the file was changed"
cli --port "$device" i2c eeprom write "$(file_arg "$work/kept.bin")"
expect "eeprom write of a file no part's size" 2 ""
cli --port "$device" i2c eeprom read "$(file_arg "$work/x.bin")"
expect "eeprom read without --size" 2 ""
expect_mode "eeproms" 131

# --- a stop mid-way ------------------------------------------------------------
# At 5 kHz (the device's clock at some 2.5 kHz) a 24C256 takes minutes; Ctrl+C
# ends it within half a second, the bus released and the device in bitbang mode.
start_device 133 --paced --i2c 0x50=24C256
"${runner[@]}" --port "$port" i2c eeprom read "$(file_arg "$work/stopped.bin")" --size 24C256 \
    --i2c-speed 5k >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 100); do
    [ "$(received 133 | wc -w)" -gt 40 ] && break
    sleep 0.05
done
kill -INT "$pid"
stopped_at=$(now_ms)
wait "$pid"
status=$?
took=$(($(now_ms) - stopped_at))
[ "$status" = 130 ] || fail "eeprom read stopped: exit status $status, wanted 130 ($(cat "$work/err"))"
[ "$took" -le 500 ] || fail "eeprom read stopped: ended $took ms after Ctrl+C"
[ ! -e "$work/stopped.bin" ] || fail "eeprom read stopped: a file was written"
case "$(received 133)" in *" 03 03 00 ") ;; *"03 00 ") ;; *) fail "eeprom read stopped: no stop and 0x00 at the end: $(received 133 | tail -c 60)" ;; esac
expect_mode "eeprom read stopped" 133

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "quorvane-cli i2c end to end: all checks passed"

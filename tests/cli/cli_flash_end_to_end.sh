#!/usr/bin/env bash
# quorvane-cli flash end to end against the emulated device with a flash chip
# on its SPI pins: id, read, verify, erase, a write that changes one page, a
# protected chip, a missing chip, a stop in each phase and a device that
# stops answering mid-read; the files written whole or not at all, the chip's
# image as the device wrote it back, and the device left in bitbang mode.
#
#   cli_flash_end_to_end.sh --sim QUORVANE_SIM --cli QUORVANE_CLI [--wine WINE_RUN]
set -uo pipefail

# shellcheck source=../support/cli_preamble.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/cli_preamble.sh" quorvane-cli-flash "$@"
# Files by relative names, so that the Windows program under wine finds them too.
cd "$work" || exit 1

number=121 # COM121 and up under wine: the other suites take COM31 to COM90
# start_flash SIM-OPTIONS...: a device in bitbang mode with its state report;
# sets port.
start_flash() {
    far_end_start "$number" "sim$number" --start bitbang --state "$work/sim$number.state" \
        --log "$work/sim$number.log" "$@"
    port=$far_end_port
}
cli() {
    "${runner[@]}" --port "$port" "$@" >"$work/out" 2>"$work/err"
    status=$?
    out=$(tr -d '\r' <"$work/out")
    err=$(tr -d '\r' <"$work/err")
}
expect() {
    local what=$1 want_status=$2
    [ "$status" = "$want_status" ] || fail "$what: exit status $status, wanted $want_status ($err)"
    if [ $# -ge 3 ] && [ "$out" != "$3" ]; then
        fail "$what: printed '$out', wanted '$3'"
    fi
}
expect_err() {
    case "$err" in *"$2"*) ;; *) fail "$1: no '$2' on standard error: '$err'" ;; esac
}
expect_bitbang() {
    case " $(cat "$work/sim$number.state") " in
        *" mode=BBIO1 "*) ;;
        *) fail "$1: the device is not back in bitbang mode: $(cat "$work/sim$number.state")" ;;
    esac
}
received_count() { awk '$2 == "in"' "$work/sim$number.log" | wc -l; }

# An image of 256 KiB of varied bytes, the rest of the chip erased.
python3 -c "import sys; sys.stdout.buffer.write(bytes((i * 7 + i // 256) % 256 for i in range(262144)))" \
    >image.bin
cp image.bin chip.bin
start_flash --spi-flash "W25Q64:chip.bin" --spi-flash-write-back --spi-flash-busy-scale 0.01

# The state report names the speed only where it is not 115200's.
expect_baud() {
    local found
    found=$(tr ' ' '\n' <"$work/sim$number.state" | sed -n 's/^baud=//p')
    [ "${found:-115200}" = "$2" ] ||
        fail "$1: the line does not run at $2 baud: $(cat "$work/sim$number.state")"
}

cli flash id
expect "id" 0 "EF4017 Winbond W25Q64, 8388608 bytes (from its SFDP table)"
expect_bitbang "id"
expect_baud "a flash command takes the fastest line" 2000000

# --speed says otherwise; without it the next flash command goes back up.
cli --speed 115200 flash id
expect "id at --speed 115200" 0 "EF4017 Winbond W25Q64, 8388608 bytes (from its SFDP table)"
expect_baud "id at --speed 115200" 115200
cli voltage
expect "voltage after a flash command at 115200" 0
expect_baud "a command other than flash keeps the line's speed" 115200
cli flash id
expect "id after --speed 115200" 0 "EF4017 Winbond W25Q64, 8388608 bytes (from its SFDP table)"
expect_baud "id after --speed 115200" 2000000

cli flash read read.bin --length 256K
expect "read" 0 ""
cmp -s read.bin image.bin || fail "read: the file differs from the chip's image"
[ ! -e read.bin.partial ] || fail "read: the partial file is left behind"
expect_err "read" "read 262144 bytes of EF4017 Winbond W25Q64 from 0x000000"

cli flash read - --start 0x100 --length 16
expect "read to standard output" 0
[ "$(od -v -An -tx1 out | tr -d ' \n')" = "$(od -v -An -tx1 -j256 -N16 image.bin | tr -d ' \n')" ] ||
    fail "read to standard output: $(od -v -An -tx1 out)"

cli flash verify image.bin
expect "verify" 0 ""

# One page changed: only its bits that go from 1 to 0, so no erase.
cp image.bin changed.bin
printf '\x00\x00\x00' | dd of=changed.bin bs=1 seek=$((0x1234)) conv=notrunc 2>/dev/null
cli flash verify changed.bin
expect "verify against a changed file" 5 ""
expect_err "verify against a changed file" "differs from the file at 0x001234: 3 bytes differ"

cli flash write changed.bin
expect "write of one page" 0 ""
expect_err "write of one page" "0 sectors erased, 1 pages programmed, verified"
cmp -s -n 262144 chip.bin changed.bin || fail "write of one page: the chip's image was not written back"
cli flash verify changed.bin
expect "verify after the write" 0 ""

# A byte that needs a bit from 0 to 1: its sector erased, the sector's pages
# programmed again.
printf '\xff' | dd of=changed.bin bs=1 seek=$((0x2000)) conv=notrunc 2>/dev/null
cli flash write changed.bin
expect "write needing an erase" 0 ""
expect_err "write needing an erase" "1 sectors erased, 16 pages programmed, verified"

cli flash erase --start 4K --length 8K
expect "erase of two sectors" 0 ""
expect_err "erase of two sectors" "checked blank"
cli flash read - --start 4K --length 8K
[ "$(od -v -An -tx1 out | tr -d ' \n' | tr -d f)" = "" ] || fail "erase: the range is not blank"
cli flash erase --start 100 --length 4K
expect "erase off the sectors" 2 ""
cli flash write missing.bin
expect "write of a missing file" 2 ""
expect_bitbang "erase"
number=$((number + 1))

# A protected chip refuses; --unprotect clears the bits first; a locked status
# register stays protected.
start_flash --spi-flash W25Q64 --spi-flash-protect 7 --spi-flash-busy-scale 0.01
head -c 4096 image.bin >small.bin
cli flash write small.bin
expect "write to a protected chip" 5 ""
expect_err "write to a protected chip" "write-protected"
expect_err "write to a protected chip" "--unprotect"
cli flash erase --length 4K
expect "erase of a protected chip" 5 ""
cli flash write small.bin --unprotect
expect "write with --unprotect" 0 ""
expect_err "write with --unprotect" "block protection cleared"
number=$((number + 1))
start_flash --spi-flash W25Q64 --spi-flash-protect 7 --spi-flash-locked
cli flash write small.bin --unprotect
expect "write to a locked chip" 5 ""
expect_err "write to a locked chip" "locked"
number=$((number + 1))

# No SFDP: the size from the table of parts. 32 MiB: 4-byte addresses.
start_flash --spi-flash MX25L3205
cli flash id
expect "id without SFDP" 0 "C22016 Macronix MX25L3205, 4194304 bytes (from the table of parts)"
number=$((number + 1))
start_flash --spi-flash W25Q256 --spi-flash-busy-scale 0.01
cli flash write small.bin --start 0x1800000
expect "write above 16 MiB" 0 ""
cli flash verify small.bin --start 0x1800000
expect "verify above 16 MiB" 0 ""
cli flash verify small.bin --start 0x800000
expect "the 3-byte address's alias differs" 5 ""
number=$((number + 1))

# Nothing on the pins.
start_flash
cli flash id
expect "id without a chip" 3 ""
expect_err "id without a chip" "--power on"
expect_bitbang "id without a chip"
number=$((number + 1))

# A device that stops answering mid-read: exit 3, no file.
start_flash --spi-flash W25Q64 --answer-first 40
cli flash read dead.bin
expect "a read from a device that stops answering" 3 ""
[ ! -e dead.bin ] && [ ! -e dead.bin.partial ] ||
    fail "a read from a device that stops answering left a file"
number=$((number + 1))

# A stop in each phase. The line at the wire's pace: a 4 KiB chunk takes
# some 0.37 s, so a read stops within half a second of the signal; a write
# and an erase finish the sector under way and say where they stopped.
if [ -n "$wine_run" ]; then stop_signals=(INT); else stop_signals=(INT TERM HUP); fi
declare -A stop_status=([INT]=130 [TERM]=143 [HUP]=129)
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
# stop_run WHAT SIGNAL AFTER-BYTES ARGS...: the run stopped once the device
# has taken AFTER-BYTES bytes of it (the job under way, past the connect).
stop_run() {
    local what=$1 signal=$2 after=$3
    shift 3
    local before
    before=$(received_count)
    "${runner[@]}" --port "$port" "$@" >"$work/out" 2>"$work/err" &
    local pid=$!
    for _ in $(seq 400); do
        [ "$(received_count)" -ge $((before + after)) ] && break
        sleep 0.025
    done
    kill -"$signal" "$pid"
    local stopped_at
    stopped_at=$(now_ms)
    wait "$pid"
    status=$?
    took_ms=$(($(now_ms) - stopped_at))
    err=$(tr -d '\r' <"$work/err")
    [ "$status" = "${stop_status[$signal]}" ] ||
        fail "$what: exit status $status, wanted ${stop_status[$signal]} ($err)"
}
for signal in "${stop_signals[@]}"; do
    start_flash --spi-flash W25Q64 --paced --spi-flash-busy-scale 0.2
    stop_run "read stopped by SIG$signal" "$signal" 60 flash read stopped.bin
    [ "$took_ms" -le 600 ] || fail "read stopped by SIG$signal: ended $took_ms ms after the signal"
    [ ! -e stopped.bin ] && [ ! -e stopped.bin.partial ] ||
        fail "read stopped by SIG$signal: a file was left"
    expect_err "read stopped by SIG$signal" "stopped at 0x"
    expect_bitbang "read stopped by SIG$signal"

    stop_run "verify stopped by SIG$signal" "$signal" 60 flash verify image.bin
    [ "$took_ms" -le 600 ] || fail "verify stopped by SIG$signal: ended $took_ms ms after the signal"
    expect_err "verify stopped by SIG$signal" "stopped at 0x"
    expect_bitbang "verify stopped by SIG$signal"

    stop_run "write stopped by SIG$signal" "$signal" 200 flash write image.bin
    expect_err "write stopped by SIG$signal" "stopped at 0x"
    expect_bitbang "write stopped by SIG$signal"

    stop_run "erase stopped by SIG$signal" "$signal" 40 flash erase --length 1M
    expect_err "erase stopped by SIG$signal" "stopped at 0x"
    expect_bitbang "erase stopped by SIG$signal"
    number=$((number + 1))
done

cli flash erase --length 5
expect "an erase off the sectors" 2 ""
"${runner[@]}" flash frobnicate >/dev/null 2>&1
[ $? = 2 ] || fail "an unknown flash command is not bad usage"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "quorvane-cli flash end to end: all checks passed"

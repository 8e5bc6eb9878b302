#!/usr/bin/env bash
# quorvane-cli and the serial ports the system lists, end to end against the
# emulated device: `ports`, the default port when --port is left out, a Bus
# Pirate 5 or 6 that gets no byte (with --port or alone), `selftest`, what
# --verbose says of the open port (Linux), a device's strings with escape
# sequences reaching the terminal escaped, and (under wine) the FTDI latency
# timer's note.
#
#   cli_ports_end_to_end.sh --sim QUORVANE_SIM --cli QUORVANE_CLI
#   cli_ports_end_to_end.sh --sim QUORVANE_SIM --cli QUORVANE_CLI.exe --wine WINE_RUN
#
# The system's listing is made as the system would make it, for ports whose
# device is the emulated one: natively a sysfs tree in the test's folder
# (QUORVANE_SYSFS), whose ttys name the devices' pseudo-terminals; under wine
# the Plug and Play keys in a wine prefix of the test's own, whose COM ports
# are the devices.
set -uo pipefail

# Under wine a prefix of the test's own: the registry keys it makes go nowhere else.
cli_own_wine_prefix=1
# shellcheck source=../support/cli_preamble.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/cli_preamble.sh" quorvane-cli-ports "$@"

# Under wine, the ports present: HARDWARE\DEVICEMAP\SERIALCOMM, which the
# drivers write while their device is attached. The key is volatile (gone when
# the prefix's wineserver ends), so it is written again before every run.
present_ports=()
mark_present() {
    local number
    for number in "${present_ports[@]}"; do
        "$wine_run" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "\\Device\\VCP$number" \
            /t REG_SZ /d "COM$number" /f >/dev/null 2>&1 || fail "reg add SERIALCOMM COM$number"
    done
}

cli() {
    [ -z "$wine_run" ] || mark_present
    "${runner[@]}" "$@" >"$work/out" 2>"$work/err"
    status=$?
    out=$(tr -d '\r' <"$work/out")
    err=$(tr -d '\r' <"$work/err")
}
expect_status() {
    [ "$status" = "$2" ] || fail "$1: exit status $status, wanted $2 (stderr: $err)"
}
expect_in() { # DESCRIPTION WHERE TEXT
    case "$3" in *"$2"*) ;; *) fail "$1: wanted '$2' in: $3" ;; esac
}
received() {
    awk '$2 == "in" { printf "%s ", $3 }' "$work/sim$1.log"
}

# start_device NUMBER SIM-OPTIONS...: port is the name to open, node the
# pseudo-terminal behind it.
start_device() {
    local number=$1
    shift
    far_end_start "$number" "sim$number" "$@" --log "$work/sim$number.log"
    port=$far_end_port
    node=$(readlink "$far_end_link_dir/com$number")
}

# --- the system's listing --------------------------------------------------------

usb_devices=0
# usb_tty SYSFS NAME NODE VID PID PRODUCT [LATENCY]: a USB tty laid out as the
# kernel lays it out: FTDI (with LATENCY) with its usb-serial port, else CDC.
usb_tty() {
    local root=$1 name=$2 node=$3 vid=$4 pid=$5 product=$6 latency=${7:-}
    usb_devices=$((usb_devices + 1))
    local usb=$root/devices/pci0000:00/0000:00:14.0/usb1/1-$usb_devices
    local device=$usb/1-$usb_devices:1.0
    mkdir -p "$device" "$root/class/tty"
    echo "$vid" >"$usb/idVendor"
    echo "$pid" >"$usb/idProduct"
    echo "$product" >"$usb/product"
    mkdir -p "$root/bus/usb-serial/drivers/ftdi_sio" "$root/bus/usb/drivers/cdc_acm"
    if [ -n "$latency" ]; then
        device=$device/$name
        mkdir -p "$device"
        echo "$latency" >"$device/latency_timer"
        ln -s "$root/bus/usb-serial/drivers/ftdi_sio" "$device/driver"
    else
        ln -s "$root/bus/usb/drivers/cdc_acm" "$device/driver"
    fi
    mkdir -p "$device/tty/$name"
    printf 'MAJOR=188\nMINOR=0\nDEVNAME=%s\n' "${node#/dev/}" >"$device/tty/$name/uevent"
    ln -s ../.. "$device/tty/$name/device"
    ln -s "$device/tty/$name" "$root/class/tty/$name"
}

# usb_port NUMBER VID PID PRODUCT [LATENCY]: the port COMNUMBER in the wine
# prefix's registry, as the FTDI driver (with LATENCY) or usbser keeps it, and
# present.
usb_port() {
    local number=$1 vid=$2 pid=$3 product=$4 latency=${5:-}
    local key
    if [ -n "$latency" ] || [ "$vid" = 0403 ]; then
        key="HKLM\\SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\VID_$vid+PID_$pid+A${number}Q\\0000"
    else
        key="HKLM\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_$vid&PID_$pid\\6&${number}&0&1"
    fi
    "$wine_run" reg add "$key" /v DeviceDesc /t REG_SZ /d "$product" /f >/dev/null 2>&1
    "$wine_run" reg add "$key\\Device Parameters" /v PortName /t REG_SZ /d "COM$number" /f \
        >/dev/null 2>&1 || fail "reg add for COM$number"
    if [ -n "$latency" ]; then
        "$wine_run" reg add "$key\\Device Parameters" /v LatencyTimer /t REG_DWORD /d "$latency" \
            /f >/dev/null 2>&1 || fail "reg add LatencyTimer for COM$number"
    fi
    present_ports+=("$number")
}

if [ -z "$wine_run" ]; then
    # --- Linux: sysfs ------------------------------------------------------------

    # A Bus Pirate 5 on one device: listed as such, and sent nothing.
    start_device 51 --start bitbang
    bp5=$port bp5_node=$node
    export QUORVANE_SYSFS=$work/sys5
    usb_tty "$QUORVANE_SYSFS" ttyACM0 "$bp5_node" 1209 7331 "Bus Pirate 5"
    cli ports
    expect_status "ports" 0
    [ "$out" = "$bp5_node	1209:7331	Bus Pirate 5	Bus Pirate 5/6" ] ||
        fail "ports: printed '$out'"
    for command in info voltage "pwm off" selftest; do
        # shellcheck disable=SC2086 # the words are meant to split
        cli --port "$bp5" $command
        expect_status "'$command' on a Bus Pirate 5" 3
        expect_in "'$command' on a Bus Pirate 5" "does not offer"$'\n'"the v3 binary mode" "$err"
        [ -z "$out" ] || fail "'$command' on a Bus Pirate 5: printed '$out'"
    done
    [ -z "$(received 51)" ] || fail "a Bus Pirate 5 received: $(received 51)"
    # Alone, it is the answer: refused as with --port, not offered as a candidate.
    cli info
    expect_status "no --port beside only a Bus Pirate 5" 3
    expect_in "no --port beside only a Bus Pirate 5" \
        "$bp5_node is a Bus Pirate 5 or 6 (USB 1209:7331): this device does not offer"$'\n'"the v3 binary mode" "$err"
    case "$err" in *Candidates*) fail "no --port beside only a Bus Pirate 5: offered as a candidate: $err" ;; esac
    [ -z "$(received 51)" ] || fail "a lone Bus Pirate 5 received: $(received 51)"

    # One v3: the default port, announced on standard error.
    start_device 52 --start bitbang --adc 512
    v3_node=$node
    export QUORVANE_SYSFS=$work/sys3
    usb_tty "$QUORVANE_SYSFS" ttyUSB0 "$v3_node" 0403 6001 "FT232R USB UART" 16
    usb_tty "$QUORVANE_SYSFS" ttyACM0 "$bp5_node" 1209 7331 "Bus Pirate 5"
    cli voltage
    expect_status "voltage without --port" 0
    [ "$out" = 3.30 ] || fail "voltage without --port: printed '$out'"
    expect_in "voltage without --port" \
        "quorvane-cli: using $v3_node (0403:6001 FT232R USB UART, maybe a Bus Pirate v3)" "$err"

    # --verbose: the port's USB device and driver, and its FTDI chip's latency
    # timer as sysfs tells it while the port is open (this tree's does not
    # follow the low-latency request, as a driver that refuses it).
    cli --port "$v3_node" voltage --verbose
    expect_status "voltage --verbose" 0
    [ "$out" = 3.30 ] || fail "voltage --verbose: printed '$out'"
    expect_in "voltage --verbose" "$v3_node: USB 0403:6001 FT232R USB UART, driver ftdi_sio" "$err"
    expect_in "voltage --verbose" \
        "$v3_node: latency timer 16 ms: the low-latency request did not take" "$err"
    cli --port "$v3_node" voltage
    [ -z "$err" ] || fail "voltage without --verbose: standard error says '$err'"

    # A device's strings reach the terminal escaped: `ports`, the note, selftest.
    export QUORVANE_SYSFS=$work/sys-escapes
    usb_tty "$QUORVANE_SYSFS" ttyUSB0 "$v3_node" 0403 6001 $'Evil\e]0;owned\a\e[2J' 16
    cli ports
    expect_status "ports, escape sequences" 0
    [ "$out" = "$v3_node	0403:6001	Evil\\x1b]0;owned\\x07\\x1b[2J	maybe a Bus Pirate v3" ] ||
        fail "ports, escape sequences: printed '$out'"
    cli pins
    expect_status "pins, escape sequences" 0
    expect_in "pins, escape sequences" "(0403:6001 Evil\\x1b]0;owned\\x07\\x1b[2J, maybe" "$err"
    cli selftest
    expect_in "selftest, escape sequences" "usb: 0403:6001 Evil\\x1b]0;owned\\x07\\x1b[2J" "$out"
    for stream in "$work/out" "$work/err"; do
        ! grep -q $'\e' "$stream" || fail "an escape character reached $(basename "$stream")"
    done
    export QUORVANE_SYSFS=$work/sys3

    # Several: --port wanted, the candidates listed; nothing opened.
    start_device 53 --start bitbang
    usb_tty "$QUORVANE_SYSFS" ttyUSB1 "$node" 0403 6001 "FT232R USB UART" 16
    cli voltage
    expect_status "voltage without --port, two v3" 2
    expect_in "two v3" "more than one port looks like a Bus Pirate" "$err"
    expect_in "two v3" "  $v3_node (0403:6001" "$err"
    expect_in "two v3" "  $node (0403:6001" "$err"
    [ -z "$(received 53)" ] || fail "two v3: a device received $(received 53)"

    # No listing at all.
    export QUORVANE_SYSFS=$work/nothing
    cli pins
    expect_status "no ports at all" 2
    expect_in "no ports at all" "no Bus Pirate found: give the port with --port NAME" "$err"
    cli ports
    expect_status "ports, none" 0
    [ -z "$out" ] || fail "ports, none: printed '$out'"
    export QUORVANE_SYSFS=$work/sys3
else
    # --- Windows: the registry ------------------------------------------------------

    start_device 51 --start bitbang
    bp5=$port
    usb_port 51 1209 7331 "Bus Pirate 5"
    for command in info selftest; do
        cli --port "$bp5" $command
        expect_status "'$command' on a Bus Pirate 5" 3
        expect_in "'$command' on a Bus Pirate 5" "the v3 binary mode Quorvane speaks" "$err"
    done
    [ -z "$(received 51)" ] || fail "a Bus Pirate 5 received: $(received 51)"

    # The FTDI latency timer: 16 ms gets the note, 1 ms and no key none. Watch
    # always notes it; one-shot commands only with --verbose.
    start_device 52 --start bitbang --adc 512
    usb_port 52 0403 6001 "USB Serial Port" 16
    start_device 53 --start bitbang --adc 512
    usb_port 53 0403 6001 "USB Serial Port" 1
    start_device 54 --start bitbang --adc 512
    hint="the FTDI chip holds every reply for its latency timer, 16 ms"
    for number in 52 53 54; do
        cli --port "COM$number" watch voltage --count 1
        expect_status "watch on COM$number" 0
        if [ "$number" = 52 ]; then
            expect_in "watch on COM52" "COM52: $hint" "$err"
            expect_in "watch on COM52" "Advanced,"$'\n'"Latency Timer (msec): 1" "$err"
            [ "$(grep -c "latency timer" "$work/err")" = 1 ] || fail "watch: the note not once"
        else
            [ -z "$err" ] || fail "watch on COM$number: standard error says '$err'"
        fi
    done
    cli --port COM52 voltage
    expect_status "voltage on COM52" 0
    [ -z "$err" ] || fail "voltage on COM52 without --verbose: standard error says '$err'"
    cli --port COM52 voltage --verbose
    expect_status "voltage --verbose on COM52" 0
    expect_in "voltage --verbose on COM52" "$hint" "$err"
    [ "$out" = 3.30 ] || fail "voltage --verbose on COM52: printed '$out'"
    # A value name longer than the listing's buffer, listed ahead of the
    # ports (the registry keeps value names sorted), is passed over.
    "$wine_run" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' \
        /v "\\Device\\A$(printf 'x%.0s' $(seq 300))" /t REG_SZ /d COM99 /f >/dev/null 2>&1 ||
        fail "reg add a long SERIALCOMM value name"
    cli ports
    expect_status "ports" 0
    expect_in "ports" "COM51	1209:7331	Bus Pirate 5	Bus Pirate 5/6" "$out"
    expect_in "ports" "COM52	0403:6001	USB Serial Port	maybe a Bus Pirate v3" "$out"
    cli --port COM52 selftest
    expect_in "selftest on COM52" "latency timer: 16 ms" "$out"
fi

# --- selftest -----------------------------------------------------------------------------

exchanges=("entry" "identification" "pins" "probe" "pwm set" "pwm clear" "power on (window)"
    "re-entry" "power off (window)" "power on (cli)" "power off (cli)" "back to terminal")
start_device 60 --start bitbang --adc 512 --pins 0x15
cli --port "$port" selftest
expect_status "selftest" 0
for exchange in "${exchanges[@]}"; do
    grep -Eq "^$(printf '%s' "$exchange" | sed 's/[()]/\\&/g') +[0-9.]+ ms +[0-9.]+ ms +ok$" <<<"$out" ||
        fail "selftest: no answered line for '$exchange' in: $out"
done
expect_in "selftest" "port: $port" "$out"
expect_in "selftest" "identification:"$'\n'"  Bus Pirate v3.5" "$out"
expect_in "selftest" "result: every exchange answered as expected" "$out"
[ -z "$err" ] || fail "selftest: standard error says '$err'"
# Back at its terminal, as a reset leaves it: the last byte it got is 0x0F.
[ "$(received 60 | awk '{ print $NF }')" = 0F ] ||
    fail "selftest: the device was not left at its terminal ($(received 60))"

# A device that answers binary mode, then garbles every reply: each exchange
# after the entry is named as failed.
start_device 61 --start bitbang --garble-after 1
cli --port "$port" selftest
expect_status "selftest, garbled replies" 3
grep -Eq "^entry +[0-9.]+ ms +[0-9.]+ ms +ok$" <<<"$out" || fail "garbled: the entry not ok: $out"
for exchange in identification pins probe "pwm set"; do
    grep -Eq "^$exchange +[0-9.]+ ms +[0-9.]+ ms +FAILED" <<<"$out" ||
        fail "garbled: '$exchange' not named as failed in: $out"
done
expect_in "selftest, garbled replies" "result: not answered as expected: identification, pins" "$out"
expect_in "selftest, garbled replies" "did not answer as expected in: identification" "$err"

# A port that is not there: exit 1, the reason on standard error.
if [ -n "$wine_run" ]; then missing=COM98; else missing=$work/no-such-port; fi
cli --port "$missing" selftest
expect_status "selftest on a missing port" 1
[ -n "$err" ] || fail "selftest on a missing port: nothing on standard error"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "quorvane-cli ports end to end: all checks passed"

#!/usr/bin/env bash
# Starts the emulated devices the window's Windows suite talks to, each the
# native quorvane-sim on a pseudo-terminal of its own, mapped to a COM port of
# the wine prefix that WINE_RUN uses; runs the suite and stops them again.
#
#   with_com_devices.sh --sim QUORVANE_SIM --wine WINE_RUN [--report FILE] -- WINE_RUN PROGRAM.exe [ARGS...]
#
# --report FILE: the program writes its report to FILE (a Qt Test suite given
# "-o Z:FILE,txt": under wine, Qt Test's plain-text report to a pipe is lost),
# which is shown once it ends.
#
# The suite finds them in the environment, each with the byte log the device
# writes (in the Windows form of its path):
#   QUORVANE_COM_BITBANG, _LOG   a device in binary bitbang mode
#   QUORVANE_COM_EXCHANGES, _LOG the same, with probe 421 and pins 0x15
#   QUORVANE_COM_TERMINAL, _LOG  a device at its text terminal
#   QUORVANE_COM_HELD            a device in bitbang mode, for the suite to hold
#   QUORVANE_COM_VANISHING, _LOG a device in bitbang mode that closes its port
#                                on the third byte it takes, as a pulled cable
#   QUORVANE_COM_FTDI            a device in bitbang mode, for the suite to
#                                register as an FTDI port
#   QUORVANE_COM_PAGES, _LOG     a device in bitbang mode for the pages below
#                                the controls: firmware with the counter, 1000
#                                Hz on AUX, a 50 Hz sine streamed; with
#   QUORVANE_COM_PAGES_STATE     its state report (what lasts on it)
#   QUORVANE_COM_I2C, _LOG, _STATE  a device in bitbang mode with a 24C02 at
#                                0x50 and a register file at 0x20 on its I2C bus
#   QUORVANE_COM_FLASH, _LOG, _STATE, _IMAGE  a device in bitbang mode with a
#                                GD25Q80 (1 MiB) on its SPI pins, and its image
set -euo pipefail

sim= wine_run= report=
while [ $# -gt 0 ]; do
    case "$1" in
        --sim) sim=$2; shift 2 ;;
        --wine) wine_run=$2; shift 2 ;;
        --report) report=$2; shift 2 ;;
        --) shift; break ;;
        *) echo "with_com_devices.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
if [ ! -x "$sim" ]; then
    echo "with_com_devices.sh: no emulated device at '$sim' (build quorvane-sim natively first:" \
         "cmake --preset debug && cmake --build --preset debug --target quorvane-sim)" >&2
    exit 1
fi

# shellcheck source=../support/far_ends.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/far_ends.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-com-devices.XXXXXX")
far_ends_setup "$sim" "$work" "$("$wine_run" --prefix)/dosdevices" com

# start VARIABLE NUMBER SIM-OPTIONS...: one device on COM<NUMBER>, logging its bytes.
start() {
    local variable=$1 number=$2
    shift 2
    far_end_start "$number" "$variable" "$@" --log "$work/com$number.log"
    export "$variable=$far_end_port"
    export "${variable}_LOG=Z:$work/com$number.log" # wine's drive for /
}

# COM141 and up: the prefix is shared with the other Windows suites, which
# run at the same time on lower numbers (the CLI suites up to COM133).
start QUORVANE_COM_BITBANG 141 --start bitbang
start QUORVANE_COM_TERMINAL 142 --start terminal
start QUORVANE_COM_HELD 143 --start bitbang
start QUORVANE_COM_VANISHING 144 --start bitbang --hangup-after 3
start QUORVANE_COM_EXCHANGES 145 --start bitbang --adc 421 --pins 0x15
start QUORVANE_COM_FTDI 146 --start bitbang
start QUORVANE_COM_PAGES 147 --start bitbang --firmware 6.1 --frequency 1000 --stream sine:50 \
    --state "$work/com147.state"
export QUORVANE_COM_PAGES_STATE="Z:$work/com147.state"
start QUORVANE_COM_I2C 148 --start bitbang --i2c 0x50=24C02 --i2c 0x20=registers \
    --state "$work/com148.state"
export QUORVANE_COM_I2C_STATE="Z:$work/com148.state"
head -c 1048576 /dev/urandom >"$work/flash.bin"
start QUORVANE_COM_FLASH 149 --start bitbang --spi-flash "GD25Q80:$work/flash.bin" \
    --state "$work/com149.state"
export QUORVANE_COM_FLASH_STATE="Z:$work/com149.state"
export QUORVANE_COM_FLASH_IMAGE="Z:$work/flash.bin"

if [ -n "$report" ]; then
    rm -f "$report"
    status=0
    "$@" || status=$?
    cat "$report" 2>/dev/null || echo "with_com_devices.sh: the program wrote no report" >&2
    exit "$status"
fi
"$@"

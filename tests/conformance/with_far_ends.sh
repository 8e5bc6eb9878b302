#!/usr/bin/env bash
# Starts the emulated devices the line conformance suite talks to, each on a
# pseudo-terminal of its own, runs the suite, and stops them again.
#
#   with_far_ends.sh --sim QUORVANE_SIM --ports path -- PROGRAM [ARGS...]
#   with_far_ends.sh --sim QUORVANE_SIM --ports com --wine WINE_RUN -- WINE_RUN PROGRAM.exe
#
# "path": the ports are symbolic links in a fresh temp folder, opened by path.
# "com": the ports are COM31 ... in the wine prefix that WINE_RUN uses
# (dosdevices/com31 -> /dev/pts/N), opened by their Windows names.
#
# The suite finds them in the environment:
#   QUORVANE_PORT_BITBANG  a device in binary bitbang mode
#   QUORVANE_PORT_STRAY    the same, sending the 256 byte values ahead of every reply
#   QUORVANE_STRAY_LOG     its byte log, as the suite opens it
#   QUORVANE_PORT_GAP      the same, with 200 ms between reply bytes
#   QUORVANE_PORT_SILENT   a device that takes bytes and never answers
#   QUORVANE_SILENT_LOG    the silent device's byte log, as the suite opens it
#   QUORVANE_PORT_HANGUP   a device that closes its port after one byte, as a
#                          pulled USB adapter would
#   QUORVANE_PORT_OTHER_NAMES  other names of the bitbang port, ';' apart
set -euo pipefail

sim= ports= wine_run=
while [ $# -gt 0 ]; do
    case "$1" in
        --sim) sim=$2; shift 2 ;;
        --ports) ports=$2; shift 2 ;;
        --wine) wine_run=$2; shift 2 ;;
        --) shift; break ;;
        *) echo "with_far_ends.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
if [ ! -x "$sim" ]; then
    echo "with_far_ends.sh: no emulated device at '$sim' (build quorvane-sim natively first:" \
         "cmake --preset debug && cmake --build --preset debug --target quorvane-sim)" >&2
    exit 1
fi

# shellcheck source=../support/far_ends.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/far_ends.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-far-ends.XXXXXX")
if [ "$ports" = com ]; then
    far_ends_setup "$sim" "$work" "$("$wine_run" --prefix)/dosdevices" com
else
    far_ends_setup "$sim" "$work" "$work" path
fi

all_bytes="hex:$(for i in $(seq 0 255); do printf '%02X' "$i"; done)"
number=31

# start ROLE SIM-OPTIONS...: one device; sets port_name to the name to open.
start() {
    local role=$1
    shift
    far_end_start "$number" "$role" "$@"
    port_name=$far_end_port
    number=$((number + 1))
}

start bitbang --start bitbang
export QUORVANE_PORT_BITBANG=$port_name
if [ "$ports" = com ]; then
    # Any case, and the device namespace written out.
    export QUORVANE_PORT_OTHER_NAMES="com${port_name#COM};\\\\.\\$port_name"
else
    export QUORVANE_PORT_OTHER_NAMES="$(readlink "$port_name")"
fi
start stray --start bitbang --stray "$all_bytes" --log "$work/stray.log"
export QUORVANE_PORT_STRAY=$port_name
start gap --start bitbang --byte-gap 200
export QUORVANE_PORT_GAP=$port_name
start silent --silent --log "$work/silent.log"
export QUORVANE_PORT_SILENT=$port_name
if [ "$ports" = com ]; then
    log_folder="Z:$work" # wine's drive for /
else
    log_folder=$work
fi
export QUORVANE_SILENT_LOG="$log_folder/silent.log"
export QUORVANE_STRAY_LOG="$log_folder/stray.log"
start hangup --start bitbang --hangup-after 1
export QUORVANE_PORT_HANGUP=$port_name

"$@"

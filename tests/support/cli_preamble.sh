# shellcheck shell=bash
# The start the quorvane-cli shell tests share. Source it right after
# `set -uo pipefail`, with the script's options:
#
#   source cli_preamble.sh WORK_NAME "$@"
#
# Reads --sim QUORVANE_SIM, --cli QUORVANE_CLI and, under wine, --wine WINE_RUN;
# stops with status 2 on any other option and 1 without an emulated device.
# Makes the fresh folder $work (named after WORK_NAME, removed at exit) and
# sets up the emulated devices (far_ends.sh): under wine as COM ports of
# WINE_RUN's prefix, natively by path. Sets runner to the command line that
# runs quorvane-cli, and defines fail, which reports and counts in $failures.
# A script whose wine runs write to the prefix sets cli_own_wine_prefix=1
# before sourcing: under wine it then runs in a prefix of its own in $work,
# so that what it writes there goes nowhere else.

cli_script=$(basename "$0")
sim='' cli='' wine_run=''
while [ $# -gt 1 ]; do
    case "$2" in
        --sim) sim=$3; set -- "$1" "${@:4}" ;;
        --cli) cli=$3; set -- "$1" "${@:4}" ;;
        --wine) wine_run=$3; set -- "$1" "${@:4}" ;;
        *) echo "$cli_script: unknown option $2" >&2; exit 2 ;;
    esac
done
if [ ! -x "$sim" ]; then
    echo "$cli_script: no emulated device at '$sim' (build quorvane-sim natively first)" >&2
    exit 1
fi

# shellcheck source=tests/support/far_ends.sh
source "$(dirname "${BASH_SOURCE[0]}")/far_ends.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
# shellcheck disable=SC2034 # runner is read by the script that sourced this file
if [ -n "$wine_run" ]; then
    if [ "${cli_own_wine_prefix:-0}" = 1 ]; then
        export QUORVANE_WINEPREFIX=$work/prefix
    fi
    wine_prefix=$("$wine_run" --prefix) || { echo "$cli_script: no wine prefix" >&2; exit 1; }
    far_ends_setup "$sim" "$work" "$wine_prefix/dosdevices" com
    runner=("$wine_run" "$cli")
else
    far_ends_setup "$sim" "$work" "$work" path
    runner=("$cli")
fi

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

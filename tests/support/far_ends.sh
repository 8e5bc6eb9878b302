# shellcheck shell=bash
# Emulated devices for the shell tests, each quorvane-sim on a pseudo-terminal
# of its own behind a symbolic link. Source this file, then:
#
#   far_ends_setup SIM WORK LINK_DIR NAMES
#       SIM: the quorvane-sim to run; WORK: a fresh folder for the devices'
#       output, removed at exit; LINK_DIR: where the links go (WORK, or a wine
#       prefix's dosdevices); NAMES: "com" to open the ports as COMn, "path" to
#       open them by the link's path. Stops every device when the script exits.
#   far_end_start NUMBER LABEL SIM-OPTIONS...
#       starts one device with the link LINK_DIR/comNUMBER and its output in
#       WORK/LABEL.out; sets far_end_port to the name to open.

far_end_pids=()
far_end_links=()

far_ends_stop() {
    local pid link
    for pid in "${far_end_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${far_end_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    for link in "${far_end_links[@]}"; do rm -f "$link"; done
    rm -rf "$far_end_work"
}

far_ends_setup() {
    far_end_sim=$1
    far_end_work=$2
    far_end_link_dir=$3
    far_end_names=$4
    trap far_ends_stop EXIT
}

far_end_start() {
    local number=$1 label=$2
    shift 2
    local link="$far_end_link_dir/com$number"
    rm -f "$link"
    "$far_end_sim" "$@" --link "$link" >"$far_end_work/$label.out" 2>&1 &
    far_end_pids+=("$!")
    far_end_links+=("$link")
    for _ in $(seq 100); do
        [ -L "$link" ] && break
        sleep 0.05
    done
    if [ ! -L "$link" ]; then
        echo "$(basename "$0"): the $label device did not start:" >&2
        cat "$far_end_work/$label.out" >&2
        exit 1
    fi
    # shellcheck disable=SC2034 # read by the script that sourced this file
    if [ "$far_end_names" = com ]; then
        far_end_port="COM$number"
    else
        far_end_port=$link
    fi
}

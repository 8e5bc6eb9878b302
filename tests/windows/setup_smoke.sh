#!/usr/bin/env bash
# The Windows setup program as an administrator deploys it, in each install
# mode (per user, the default; all users, /AllUsers), each in a fresh wine
# prefix: an older build installed silently, then this build over it
# (an upgrade in place: the older build's files go, one entry, one shortcut),
# then what it installed: the files, the Start menu shortcut (target, icon),
# the uninstall entry's values; quorvane-cli.exe --version answers and
# quorvane.exe maps its window on a private Xvfb display. Then a silent
# uninstall, after which the folder, the shortcut and the entry are gone and
# the prefix's files and registry are as before the first install. Last, an
# all-users install removed by a user without administrator rights, beside a
# per-user install: the uninstaller starts itself again with the rights and
# removes the all-users install alone.
#
#   setup_smoke.sh BUILD_DIR WINE_RUN VERSION
set -euo pipefail

build=$1 wine_run=$2 version=$3
here=$(dirname "$(readlink -f "$0")")
for tool in Xvfb xdotool makensis python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "setup_smoke.sh: SKIP: $tool is not installed (scripts/setup-deps.sh)"
        exit 0
    fi
done
wineserver=$(dirname "$(readlink -f /usr/lib/wine/wine64)")/wineserver

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-setup.XXXXXX")
xvfb_pid='' program_pid=''
stop_prefix() {
    if [ -d "${QUORVANE_WINEPREFIX:-}" ]; then
        WINEPREFIX=$QUORVANE_WINEPREFIX "$wineserver" -k 2>/dev/null || true
    fi
}
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
    stop_prefix
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# --- the setup programs: this build's, and an "older build" -----------------
# The older one is this build's tree with another version and one more file,
# retired.txt, which the newer build does not ship: the upgrade must remove it.
old_version=0.0.1
cat >"$work/retired-file.cmake" <<'EOF'
file(WRITE "${CMAKE_INSTALL_PREFIX}/retired.txt" "shipped by an older build only\n")
EOF
(cd "$build" && cpack -G NSIS -B "$work/new" >"$work/cpack-new.log" 2>&1) ||
    { cat "$work/cpack-new.log" >&2; fail "cpack made no setup program"; }
(cd "$build" && cpack -G NSIS -B "$work/old" -D CPACK_PACKAGE_VERSION=$old_version \
    -D CPACK_INSTALL_SCRIPTS="$work/retired-file.cmake" >"$work/cpack-old.log" 2>&1) ||
    { cat "$work/cpack-old.log" >&2; fail "cpack made no older setup program"; }
setup=$work/new/quorvane-$version-windows-x64-setup.exe
old_setup=$work/old/quorvane-$old_version-windows-x64-setup.exe
[ -f "$setup" ] || fail "no $setup made"
[ -f "$old_setup" ] || fail "no $old_setup made"

exec 8< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
read -r -t 20 display_number <&8 || fail "Xvfb did not start"
# Every wine program of the test on it: the prefix's desktop is made for
# the first program that needs one, and a desktop made without a display
# shows no windows.
export QUORVANE_WINE_DISPLAY=:$display_number

wine() { "$wine_run" "$@" </dev/null; }
# A Windows path as the prefix's Unix path.
unix_path() { wine winepath -u "$1" | tr -d '\r'; }
# One value of a registry key, as reg.exe shows it ("" when it has none).
reg_value() {
    wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
# The prefix as a listing of its files and folders and an export of its
# registry, less what wine itself changes whenever it runs (see
# registry_without_churn.py), and less %TEMP%'s contents: Windows empties it
# now and then, and NSIS's uninstaller runs as a copy there, which it leaves
# for Windows to delete at the next restart (PendingFileRenameOperations),
# as `wineboot --restart` does here before the snapshot after the uninstall.
snapshot() {
    local into=$1 hive
    (cd "$QUORVANE_WINEPREFIX" && find . -path './drive_c/users/*/Temp' -prune -o \
        -path ./drive_c/windows/temp -prune -o -name '*.reg' -o -name '.update-timestamp' \
        -o -printf '%y %p\n' | LC_ALL=C sort) >"$into.files"
    for hive in HKLM HKCU; do
        wine reg export "$hive" "Z:$into.$hive.reg" /y >/dev/null
        iconv -f UTF-16 -t UTF-8 "$into.$hive.reg" | tr -d '\r'
    done | python3 "$here/registry_without_churn.py" >"$into.registry"
}

check_mode() {
    local mode=$1 option=$2 root=$3 shortcut_folder=$4
    echo "--- $mode"
    export QUORVANE_WINEPREFIX=$work/prefix-$mode
    wine cmd /c exit
    snapshot "$work/before-$mode"

    wine "$old_setup" /S ${option:+"$option"} || fail "$mode: the older setup program failed ($?)"
    local key="$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvane"
    [ "$(reg_value "$key" DisplayVersion)" = "$old_version" ] ||
        fail "$mode: the older build is not registered"
    local install_location folder
    install_location=$(reg_value "$key" InstallLocation)
    folder=$(unix_path "$install_location")
    [ -f "$folder/retired.txt" ] || fail "$mode: the older build did not install retired.txt"

    wine "$setup" /S ${option:+"$option"} || fail "$mode: the setup program failed ($?)"

    # The files, where the mode puts them.
    [ "$(reg_value "$key" InstallLocation)" = "$install_location" ] ||
        fail "$mode: the upgrade went to $(reg_value "$key" InstallLocation), not $install_location"
    case "$mode:$install_location" in
    CurrentUser:C:\\users\\*\\AppData\\Local\\Programs\\Quorvane) ;;
    AllUsers:C:\\Program\ Files\\Quorvane) ;;
    *) fail "$mode: installed into $install_location" ;;
    esac
    for file in quorvane.exe quorvane-cli.exe Uninstall.exe LICENSE THIRD-PARTY.txt \
                licenses/qt/LGPL-3.0-only.txt platforms/qwindows.dll Qt6Core.dll; do
        [ -f "$folder/$file" ] || fail "$mode: $install_location has no $file"
    done
    [ ! -e "$folder/retired.txt" ] || fail "$mode: the upgrade left the older build's retired.txt"

    # The uninstall entry, for this version only.
    local name expected actual
    while IFS='|' read -r name expected; do
        actual=$(reg_value "$key" "$name")
        [ "$actual" = "$expected" ] || fail "$mode: $name is '$actual', not '$expected'"
    done <<EOF
DisplayName|Quorvane
DisplayVersion|$version
Publisher|The Quorvane developers
DisplayIcon|$install_location\\quorvane.exe,0
UninstallString|"$install_location\\Uninstall.exe"
QuietUninstallString|"$install_location\\Uninstall.exe" /S
EOF
    # Its size in KiB: what the folder holds, within rounding per file.
    local size_kib folder_kib
    size_kib=$(($(reg_value "$key" EstimatedSize)))
    folder_kib=$(($(du -sb "$folder" | cut -f1) / 1024))
    if [ "$size_kib" -lt $((folder_kib - 100)) ] || [ "$size_kib" -gt $((folder_kib + 100)) ]; then
        fail "$mode: EstimatedSize is $size_kib KiB, the folder $folder_kib KiB"
    fi

    # The Start menu shortcut: quorvane.exe, with its icon.
    local shortcut
    shortcut=$(unix_path "$shortcut_folder\\Quorvane.lnk")
    [ -f "$shortcut" ] || fail "$mode: no Start menu shortcut $shortcut_folder\\Quorvane.lnk"
    python3 "$here/read_shortcut.py" "$shortcut" >"$work/shortcut" || fail "$mode: unreadable shortcut"
    diff -u --text - "$work/shortcut" <<EOF || fail "$mode: the shortcut points elsewhere"
target $install_location\\quorvane.exe
icon $install_location\\quorvane.exe,0
EOF

    # Both programs run from the install folder.
    local answer
    answer=$(wine "$folder/quorvane-cli.exe" --version | tr -d '\r')
    [ "$answer" = "quorvane-cli $version" ] || fail "$mode: quorvane-cli.exe --version said '$answer'"
    "$wine_run" "$folder/quorvane.exe" >"$work/quorvane.out" 2>&1 &
    program_pid=$!
    local window=
    for _ in $(seq 600); do # up to a minute: a fresh prefix starts slowly
        window=$(DISPLAY=$QUORVANE_WINE_DISPLAY xdotool search --onlyvisible --name '^Quorvane - the Bus Pirate GUI$' \
            2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && break
        kill -0 "$program_pid" 2>/dev/null || { cat "$work/quorvane.out" >&2; fail "$mode: quorvane.exe ended"; }
        sleep 0.1
    done
    [ -n "$window" ] || fail "$mode: quorvane.exe mapped no window within a minute"
    echo "$mode: quorvane.exe mapped its window"
    # Closed as a user closes it (WM_CLOSE), before its uninstall.
    wine taskkill /im quorvane.exe >/dev/null
    for _ in $(seq 300); do
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$program_pid" 2>/dev/null && fail "$mode: quorvane.exe did not end when closed"
    wait "$program_pid" || fail "$mode: quorvane.exe, closed, ended with status $?"
    program_pid=

    # The silent uninstall, the entry's QuietUninstallString (checked above).
    # The uninstaller starts its copy in %TEMP% and returns: wait for the copy.
    wine "$folder/Uninstall.exe" /S || fail "$mode: the uninstaller failed ($?)"
    for _ in $(seq 600); do
        [ -e "$folder" ] || [ -n "$(reg_value "$key" DisplayName)" ] || break
        sleep 0.1
    done
    [ ! -e "$folder" ] || fail "$mode: the uninstaller left $install_location: $(ls -A "$folder")"
    [ -z "$(reg_value "$key" DisplayName)" ] || fail "$mode: the uninstaller left its entry"
    [ ! -e "$shortcut" ] || fail "$mode: the uninstaller left the shortcut"
    wine wineboot --restart
    snapshot "$work/after-$mode"
    diff -u "$work/before-$mode.files" "$work/after-$mode.files" ||
        fail "$mode: the uninstall left the prefix's files changed"
    diff -u "$work/before-$mode.registry" "$work/after-$mode.registry" ||
        fail "$mode: the uninstall left the registry changed"
    echo "$mode: installed, upgraded from $old_version, ran and uninstalled cleanly"
    stop_prefix
}

check_mode CurrentUser "" HKCU 'C:\users\'"$(id -un)"'\AppData\Roaming\Microsoft\Windows\Start Menu\Programs'
check_mode AllUsers /AllUsers HKLM 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs'

# An all-users install removed by a user without administrator rights: the
# uninstaller starts itself again with the rights, and that copy must remove
# the all-users install, and nothing of a per-user install beside it. Wine
# runs every program as an administrator, so /ElevationTest takes that path.
check_elevated_uninstall() {
    echo "--- AllUsers, uninstalled by starting again with the rights"
    export QUORVANE_WINEPREFIX=$work/prefix-elevation
    wine "$setup" /S || fail "elevation: the per-user install failed ($?)"
    wine "$setup" /S /AllUsers || fail "elevation: the all-users install failed ($?)"
    local list='Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane'
    local all_folder user_folder all_shortcut user_shortcut
    all_folder=$(unix_path "$(reg_value "HKLM\\$list" InstallLocation)")
    user_folder=$(unix_path "$(reg_value "HKCU\\$list" InstallLocation)")
    all_shortcut=$(unix_path 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Quorvane.lnk')
    user_shortcut=$(unix_path 'C:\users\'"$(id -un)"'\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Quorvane.lnk')
    [ -f "$all_folder/quorvane.exe" ] || fail "elevation: no all-users install in '$all_folder'"
    [ -f "$user_folder/quorvane.exe" ] || fail "elevation: no per-user install in '$user_folder'"
    [ "$all_folder" != "$user_folder" ] || fail "elevation: both installs in $all_folder"

    wine "$all_folder/Uninstall.exe" /S /ElevationTest || fail "elevation: the uninstaller failed ($?)"
    # Its copy in %TEMP% starts the elevated copy and ends: wait for that one.
    for _ in $(seq 300); do
        [ -e "$all_folder" ] || [ -n "$(reg_value "HKLM\\$list" DisplayName)" ] || break
        sleep 0.2
    done
    [ ! -e "$all_folder" ] || fail "elevation: the all-users install left $all_folder: $(ls -A "$all_folder")"
    [ -z "$(reg_value "HKLM\\$list" DisplayName)" ] || fail "elevation: the all-users entry stayed"
    [ ! -e "$all_shortcut" ] || fail "elevation: the all-users shortcut stayed"
    [ -f "$user_folder/quorvane.exe" ] || fail "elevation: the per-user install lost its files"
    [ "$(reg_value "HKCU\\$list" DisplayName)" = Quorvane ] ||
        fail "elevation: the per-user install lost its entry"
    [ -f "$user_shortcut" ] || fail "elevation: the per-user install lost its shortcut"
    echo "AllUsers: the elevated uninstaller removed the all-users install alone"
    stop_prefix
}
check_elevated_uninstall

# /AllUsers without administrator rights: the setup program starts itself
# again with them, and that copy must install as asked, silently and into the
# folder /D= picked (NSIS takes /D= off the command line the copy would see).
check_elevated_install() {
    echo "--- AllUsers, installed by starting again with the rights"
    export QUORVANE_WINEPREFIX=$work/prefix-elevated-install
    local list='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane'
    local asked='C:\Tools\QuorvaneElevated' # /D= must go unquoted
    local status=0
    wine "$setup" /S /AllUsers /ElevationTest "/D=$asked" || status=$?
    # It starts the copy with the rights and ends, as NSIS ends a setup
    # program that quits before its pages: status 2. Wait for the copy.
    [ "$status" = 2 ] || fail "elevated install: the setup program ended with $status, wanted 2"
    for _ in $(seq 300); do
        [ -z "$(reg_value "$list" DisplayName)" ] || break
        sleep 0.2
    done
    local location
    location=$(reg_value "$list" InstallLocation || true) # none: not installed
    [ "$location" = "$asked" ] ||
        fail "elevated install: installed in '$location', wanted '$asked'"
    [ -f "$(unix_path "$asked")/quorvane.exe" ] || fail "elevated install: no program in '$asked'"
    echo "AllUsers: the elevated copy installed silently where /D= said"
    stop_prefix
}
check_elevated_install

#!/usr/bin/env bash
# The program's command line and where an installed copy keeps its files.
#
#   --help and --version print and end with 0 without taking the
#   single-instance lock or opening a socket; an unknown argument is an error
#   (status 2) with a one-line hint. Each runs in a network namespace of its
#   own with nothing but loopback, so even a fault that started the program
#   could send nothing anywhere.
#
#   A copy whose folder the user may not write to (a read-only bind mount,
#   which stops root too) keeps LOG.TXT in $XDG_STATE_HOME/Tolvane and puts
#   received files into the folder Tolvane of the download folder; one in a
#   writable folder keeps both beside itself.
#
# Usage: command_line.test.sh PATH-TO-tolvane   (needs root; 77 = skipped)
set -uo pipefail
E2E=$(cd "$(dirname "$0")" && pwd)
source "$E2E/lib/netns.sh"
source "$E2E/lib/tolvane.sh"
source "$E2E/lib/check.sh"

netns_require
tv_require_binary "${1-}"
SEND_BIN=$(cd "$(dirname "$TOLVANE_BIN")" && pwd)/tolvane-send
netns_create 2
T=$NETNS_TMP
A1=$(netns_addr 1)

# --- the command line -----------------------------------------------------------
tv_prepare cli
CLI=$(tv_dir cli)
# The lock is held by "another copy": --help must not care.
exec 9>"$CLI/runtime/EVENT_TOLVANE"
flock -n 9 || check_fail "the test takes the lock"
run_cli() {
    unshare --net env -i PATH=/usr/bin:/bin HOME="$CLI/home" XDG_CONFIG_HOME="$CLI/config" \
        XDG_RUNTIME_DIR="$CLI/runtime" QT_QPA_PLATFORM=offscreen \
        timeout 10 "$CLI/bin/tolvane" "$@" >"$T/cli.out" 2>"$T/cli.err"
}
run_cli --help
check_eq "--help ends with 0 while another copy holds the lock" 0 $?
check "--help prints the usage" grep -q "^Usage: tolvane" "$T/cli.out"
check "--help names the files and the settings" grep -q "AnnounceTo" "$T/cli.out"
run_cli --version
check_eq "--version ends with 0" 0 $?
check "--version prints the version" grep -Eq "^tolvane [0-9]+\.[0-9]+" "$T/cli.out"
run_cli --frobnicate
check_eq "an unknown argument ends with 2" 2 $?
check_eq "... with one line on standard error" 1 "$(wc -l <"$T/cli.err")"
check "... that names it and points to --help" \
    grep -q "unknown argument '--frobnicate'; try 'tolvane --help'" "$T/cli.err"
check "nothing was written beside the binary" test ! -e "$CLI/bin/LOG.TXT"
exec 9>&-

# --- installed: a folder the user may not write to ------------------------------
tv_prepare inst inst
INST=$(tv_dir inst)
STATE=$INST/state
DOWNLOADS=$INST/home/Downloads
# `unshare -m` keeps the read-only mount inside the copy's own mount namespace.
netns_bg 1 "$INST/tolvane" unshare -m sh -c '
    mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" &&
    exec env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$2/home" XDG_CONFIG_HOME="$2/config" \
        XDG_RUNTIME_DIR="$2/runtime" XDG_STATE_HOME="$3" QT_QPA_PLATFORM=offscreen "$1/tolvane"
' sh "$INST/bin" "$INST" "$STATE"
INSTALLED=$NETNS_PID
tv_wait_transfer_port 1 10 || check_fail "the installed copy listens on TCP 8124"
check "its LOG.TXT is in \$XDG_STATE_HOME/Tolvane" \
    python3 "$E2E/scripted_peer.py" logwait "$STATE/Tolvane/LOG.TXT" --text "Welcome Tolvane"
check "nothing is written beside the read-only binary" test ! -e "$INST/bin/LOG.TXT"
if [ -x "$SEND_BIN" ]; then
    printf 'installed\n' >"$T/report.txt"
    netns_exec 2 "$SEND_BIN" "$A1" "$T/report.txt" 2>"$T/send.err"
    check_eq "a file is sent to it" 0 $?
    # tolvane-send is done once every byte went out; the receiver may still
    # be closing the file.
    landed() {
        local _
        for _ in $(seq 50); do
            cmp -s "$T/report.txt" "$DOWNLOADS/Tolvane/report.txt" && return 0
            sleep 0.1
        done
        cmp "$T/report.txt" "$DOWNLOADS/Tolvane/report.txt"
    }
    check "the file lands in the download folder's Tolvane folder" landed
    check "no DOWN beside the binary" test ! -e "$INST/bin/DOWN"
fi
kill -TERM "$INSTALLED" 2>/dev/null
netns_wait_exit "$INSTALLED" 10 || check_fail "the installed copy ends on SIGTERM"

# --- portable: a writable folder --------------------------------------------------
tv_prepare port port
tv_start port 1
PORTABLE=$NETNS_PID
tv_wait_transfer_port 1 10 || check_fail "the portable copy listens on TCP 8124"
check "the portable copy's LOG.TXT is beside it" \
    python3 "$E2E/scripted_peer.py" logwait "$(tv_logfile port)" --text "Welcome Tolvane"
if [ -x "$SEND_BIN" ]; then
    netns_exec 2 "$SEND_BIN" "$A1" "$T/report.txt" 2>"$T/send.err"
    check "its received file is in DOWN beside it" cmp "$T/report.txt" "$(tv_down port)/report.txt"
fi
kill -TERM "$PORTABLE" 2>/dev/null
netns_wait_exit "$PORTABLE" 10 || check_fail "the portable copy ends on SIGTERM"

check_finish || { tv_show_output inst; tv_show_output port; exit 1; }

#!/usr/bin/env bash
# Files named when the program starts: `tolvane FILE...`, as a file
# manager's "Open With" or "Send files" runs it.
#
#   The first copy, started with a file, takes it itself once it runs and
#   names it on standard output ("Tolvane: 1 file to send: '...'").
#   A later start in the same session hands its files to that copy and ends
#   at once with 0, saying nothing; the copy names exactly those files, made
#   absolute, in the order given. A missing file and a folder are named on
#   the later start's standard error and left out (status 1); with nothing
#   left, nothing is handed over. A later start without files still does
#   nothing. When the copy holding the lock takes no files, the later start
#   gives up after a few seconds with a clear line and status 1.
#
# Every copy runs in a network namespace of the test; the hand-over itself
# is a socket file in the copies' shared runtime folder.
#
# Usage: handover.test.sh PATH-TO-tolvane   (needs root; 77 = skipped)
set -uo pipefail
E2E=$(cd "$(dirname "$0")" && pwd)
source "$E2E/lib/netns.sh"
source "$E2E/lib/tolvane.sh"
source "$E2E/lib/check.sh"
source "$E2E/lib/report.sh"

netns_require
tv_require_binary "${1-}"
netns_create 1
T=$NETNS_TMP

FILES=$T/files
mkdir -p "$FILES/album"
for name in "report one.txt" notes.txt "보고서.txt" sentinel.txt; do
    printf '%s\n' "$name" >"$FILES/$name"
done

tv_prepare first alice
FIRST_DIR=$(tv_dir first)
RUNTIME=$FIRST_DIR/runtime
OUT=$FIRST_DIR/tolvane.out

# start NAME-OF-OUTPUT FOLDER ARGS...: a later start in the first copy's
# session, run from FOLDER, in the foreground (at most 30 s); its status is
# left in RC, its output in $T/NAME.out and $T/NAME.err, and how long it
# took in TOOK_MS.
start() {
    local name=$1 folder=$2 began
    shift 2
    began=$(date +%s%N)
    netns_exec 1 env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$FIRST_DIR/home" \
        XDG_CONFIG_HOME="$FIRST_DIR/config" ${TV_PASSED_ENV[@]+"${TV_PASSED_ENV[@]}"} \
        XDG_RUNTIME_DIR="${START_RUNTIME:-$RUNTIME}" QT_QPA_PLATFORM=offscreen \
        sh -c 'cd "$1" && shift && exec timeout 30 "$@"' start "$folder" \
        "$FIRST_DIR/bin/tolvane" "$@" >"$T/$name.out" 2>"$T/$name.err"
    RC=$?
    TOOK_MS=$((($(date +%s%N) - began) / 1000000))
}

# wait_lines N: the first copy has printed N lines naming files to send.
wait_lines() {
    local deadline=$((SECONDS + 15))
    while [ "$SECONDS" -le "$deadline" ]; do
        [ "$(grep -c '^Tolvane: [0-9]* files\? to send:' "$OUT" 2>/dev/null)" -ge "$1" ] && return 0
        sleep 0.1
    done
    echo "only $(grep -c 'to send:' "$OUT" 2>/dev/null) lines in $OUT"
    return 1
}

# line N: the N-th of those lines.
line() { grep '^Tolvane: [0-9]* files\? to send:' "$OUT" | sed -n "$1p"; }

# --- the first copy, started with a file ----------------------------------------
netns_bg 1 "$FIRST_DIR/tolvane" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 \
    HOME="$FIRST_DIR/home" XDG_CONFIG_HOME="$FIRST_DIR/config" \
    ${TV_PASSED_ENV[@]+"${TV_PASSED_ENV[@]}"} XDG_RUNTIME_DIR="$RUNTIME" \
    QT_QPA_PLATFORM=offscreen "$FIRST_DIR/bin/tolvane" "$FILES/report one.txt"
FIRST=$NETNS_PID
if ! wait_lines 1; then
    check_fail "the first copy names the file it was started with"
    tv_show_output first
    check_finish
    exit 1
fi
check_eq "the first copy names the file it was started with" \
    "Tolvane: 1 file to send: '$FILES/report one.txt'" "$(line 1)"
check_eq "its socket is the user's alone" "srw-------" \
    "$(stat -c %A "$RUNTIME/tolvane-handover.socket" 2>&1)"

# --- later starts ----------------------------------------------------------------
start second "$FILES" notes.txt "$FILES/보고서.txt"
check_eq "a later start with two files ends with 0" 0 "$RC"
figure "the hand-over took $TOOK_MS ms, start to end of the later start"
check "... and says nothing" test ! -s "$T/second.out" -a ! -s "$T/second.err"
check "the running copy names them" wait_lines 2
check_eq "... exactly those, absolute, in order" \
    "Tolvane: 2 files to send: '$FILES/notes.txt' '$FILES/보고서.txt'" "$(line 2)"

start missing "$FILES" missing.txt notes.txt
check_eq "a missing file: status 1" 1 "$RC"
check_eq "... named on standard error" "tolvane: no such file: missing.txt" "$(cat "$T/missing.err")"
check "... and the rest go" wait_lines 3
check_eq "... alone" "Tolvane: 1 file to send: '$FILES/notes.txt'" "$(line 3)"

start folder "$FILES" album
check_eq "a folder alone: status 1" 1 "$RC"
check_eq "... refused with a line" "tolvane: folders cannot be sent, only files: album" \
    "$(cat "$T/folder.err")"

start nofiles "$FILES"
check_eq "a later start without files ends with 0" 0 "$RC"
check "... saying nothing" test ! -s "$T/nofiles.out" -a ! -s "$T/nofiles.err"

# The folder and the start without files handed nothing over: the next
# hand-over is the very next line.
start sentinel "$FILES" --send sentinel.txt
check_eq "--send hands over too" 0 "$RC"
check "the running copy names it" wait_lines 4
check_eq "... as the next line: nothing came in between" \
    "Tolvane: 1 file to send: '$FILES/sentinel.txt'" "$(line 4)"
check "the running copy still runs" kill -0 "$FIRST"

# --- a lock holder that takes no files ------------------------------------------
HOLDER_RT=$T/holder-runtime
mkdir -p "$HOLDER_RT" && chmod 700 "$HOLDER_RT"
netns_bg 1 "$T/holder" flock "$HOLDER_RT/EVENT_TOLVANE" sleep 300
for _ in $(seq 50); do
    flock -n "$HOLDER_RT/EVENT_TOLVANE" true 2>/dev/null || break
    sleep 0.1
done
START_RUNTIME=$HOLDER_RT start mute "$FILES" notes.txt
check_eq "nobody takes the files: status 1" 1 "$RC"
check "... with a clear line" grep -qx \
    "tolvane: the running copy did not answer within 5 seconds; no file was handed over" \
    "$T/mute.err"
figure "the start gave up after $TOOK_MS ms"

# --- the first copy ends: its socket goes with it -------------------------------
kill -TERM "$FIRST"
if netns_wait_exit "$FIRST" 10; then
    check_pass "the first copy ends on SIGTERM"
else
    check_fail "the first copy ends on SIGTERM within 10 s"
fi
check "its socket file is gone" test ! -e "$RUNTIME/tolvane-handover.socket"

check_finish || { tv_show_output first; exit 1; }

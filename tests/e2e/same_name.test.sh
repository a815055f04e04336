#!/usr/bin/env bash
# Many received files of one name, each batch on one connection:
#
#   host 1: tolvane "frank" (files land in its DOWN folder)
#   host 2: scripted_sender.py, and scripted_peer.py for one chat line
#
# 1,000 empty files all named "b", then 3,000 named "c", then 10,000 named
# "a". Every one is stored, numbered in arrival order ("a", "a (0)" ...
# "a (9998)"), and a chat line sent right after the last batch is logged
# within a second (read back with tolvane-log). How long each connection took,
# from its connect until the receiver closed it, is printed as a figure.
#
# Usage: same_name.test.sh PATH-TO-tolvane   (needs root; 77 = skipped)
#        tolvane-log is taken from the folder of PATH-TO-tolvane.
set -uo pipefail
E2E=$(cd "$(dirname "$0")" && pwd)
source "$E2E/lib/netns.sh"
source "$E2E/lib/tolvane.sh"
source "$E2E/lib/check.sh"
source "$E2E/lib/report.sh"
SENDER=(python3 "$E2E/scripted_sender.py")
PEER=(python3 "$E2E/scripted_peer.py")

netns_require
tv_require_binary "${1-}"
LOG_BIN=$(cd "$(dirname "$TOLVANE_BIN")" && pwd)/tolvane-log
if [ ! -x "$LOG_BIN" ]; then
    echo "SKIP: $LOG_BIN is not built" >&2
    exit "$NETNS_SKIP"
fi
netns_create 2
T=$NETNS_TMP
A1=$(netns_addr 1)
# How long the sender waits for the receiver to close after a batch: only a
# receiver that is stuck takes that long (the times are figures, not checks).
BATCH_LIMIT_S=300
CHAT_LIMIT_MS=1000
# A sanitizer build runs several times slower.
if [ -n "${TOLVANE_SANITIZE:-}" ]; then
    BATCH_LIMIT_S=500
    CHAT_LIMIT_MS=30000
fi

fatal() {
    check_fail "$1"
    tv_show_output frank
    check_finish
    exit 1
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# expected_names NAME COUNT: the names COUNT files called NAME get, sorted.
expected_names() {
    echo "$1"
    seq 0 $(($2 - 2)) | sed "s/.*/$1 (&)/"
}

# stored_names NAME: the names in DOWN that are NAME or NAME numbered, sorted
# like expected_names (a number of another form shows up as a difference).
stored_names() {
    (cd "$DOWN" && find . -maxdepth 1 -type f \( -name "$1" -o -name "$1 (*)" \) -printf '%f\n') |
        sort -t'(' -k2,2n
}

# same_names NAME COUNT: DOWN holds exactly the names COUNT files NAME get,
# all of them empty files.
same_names() {
    local diff nonempty
    diff=$(diff <(expected_names "$1" "$2") <(stored_names "$1") | head -n 5)
    [ -z "$diff" ] || { echo "names differ (expected < > stored):"; echo "$diff"; return 1; }
    nonempty=$(cd "$DOWN" && find . -maxdepth 1 -type f -size +0 -printf '%f\n' | head -n 3)
    [ -z "$nonempty" ] || { echo "not empty: $nonempty"; return 1; }
}

# logged TEXT: the text is in a record of LOG.TXT as tolvane-log prints it.
logged() { "$LOG_BIN" "$LOGFILE" | cut -f2- | grep -qxF -- "$1"; }

tv_prepare frank frank
tv_start frank 1
FRANK=$NETNS_PID
tv_wait_transfer_port 1 10 || fatal "frank listens on TCP 8124"
DOWN=$(tv_down frank)
LOGFILE=$(tv_logfile frank)
: >"$T/empty"

# --- 1,000, 3,000 and 10,000 files of one name, each on one connection ----------
for batch in b:1000 c:3000 a:10000; do
    name=${batch%%:*}
    count=${batch#*:}
    netns_exec 2 "${SENDER[@]}" send --to "$A1" --files "$count" "$T/empty=$name" \
        --timeout "$BATCH_LIMIT_S" >"$T/$name.json" </dev/null
    check "$count files named '$name' on one connection: taken, closed by the receiver" \
        report_true "$T/$name.json" 'peer_closed and sent == stream'
    figure "$count files named '$name': $(jfield "$T/$name.json" seconds) s" \
        "from the connect to the receiver's close"
    check "all $count stored as '$name', '$name (0)' ... '$name ($((count - 2)))', empty" \
        same_names "$name" "$count"
done
check_eq "DOWN holds nothing else" 14000 "$(find "$DOWN" -mindepth 1 | wc -l)"

# --- a chat line right afterwards ------------------------------------------------
# Timed from before the peer starts, so the figure is an upper bound.
start=$(now_ms)
netns_exec 2 "${PEER[@]}" send --to "$A1" "REQ CHAT 다 받았어요?" >/dev/null
until logged "C<[무명]: 다 받았어요?"; do
    [ $(($(now_ms) - start)) -le $((CHAT_LIMIT_MS * 10)) ] || break
    sleep 0.02
done
chat_ms=$(($(now_ms) - start))
figure "the chat line after the last batch was in LOG.TXT $chat_ms ms after it was sent"
check "the chat line after the last batch is logged within $CHAT_LIMIT_MS ms" \
    test "$chat_ms" -le "$CHAT_LIMIT_MS"

check "frank is still running" kill -0 "$FRANK"
kill -TERM "$FRANK" 2>/dev/null
netns_wait_exit "$FRANK" 10 || check_fail "frank ends on SIGTERM within 10 s"

check_finish || { tv_show_output frank; exit 1; }

#!/usr/bin/env bash
# A flood of short memos over TCP, as anybody on the network may send it:
#
#   host 1: tolvane "dave" on an X display of its own (Xvfb, xcb), so that
#           its memo windows are real X windows, titled "<nick> - <address>"
#   host 2: flooder.py: 1,500 connections to TCP 8124, each carrying one
#           memo block "flood memo N" and then ending its stream, 100 a
#           second with at most 200 open at once
#
# Every memo is received, but no more than 20 of them get a window (nobody
# closes one here); the rest wait. So the window count stays at 20 all along,
# and the program's memory grows by little per memo. Afterwards a chat line
# is logged at once, SIGTERM ends the program, LOG.TXT is well formed. The
# figures (windows, VmRSS per memo, how long the flood and the chat line
# took) are printed as they are measured; only generous bounds fail a check.
#
# Usage: tcp_memo_flood.test.sh PATH-TO-tolvane   (needs root; 77 = skipped)
set -uo pipefail
E2E=$(cd "$(dirname "$0")" && pwd)
source "$E2E/lib/netns.sh"
source "$E2E/lib/tolvane.sh"
source "$E2E/lib/check.sh"
source "$E2E/lib/report.sh"
source "$E2E/lib/desktop.sh"
FLOODER=(python3 "$E2E/flooder.py")

netns_require
tv_require_binary "${1-}"
desktop_require Xvfb xwininfo
netns_create 2
T=$NETNS_TMP
A1=$(netns_addr 1)
A2=$(netns_addr 2)
MEMOS=1500
MAX_WINDOWS=20
# A window costs some hundreds of KB, a waiting memo next to nothing.
GROWTH_PER_MEMO_KIB=50
RESPONSE_S=1 # how soon a chat line after the flood must be logged
# A sanitizer build counts shadow memory and the allocator's quarantine in
# VmRSS, and runs several times slower.
if [ -n "${TOLVANE_SANITIZE:-}" ]; then
    GROWTH_PER_MEMO_KIB=250
    RESPONSE_S=60
fi

fatal() {
    check_fail "$1"
    tv_show_output dave
    check_finish
    exit 1
}

# memo_windows: how many X windows are memo windows from host 2 (the flooder
# is a stranger, so "무명 - <address>"), shown or hidden. Asked from the
# program's own namespace, as the program reaches its display.
memo_windows() {
    netns_exec 1 xwininfo -root -tree 2>/dev/null | grep -cF -- " - $A2\": (" || true
}

desktop_start_x 1 1280 800 || fatal "Xvfb starts"
export DISPLAY=$DESKTOP_DISPLAY

tv_prepare dave dave
tv_start_desktop dave 1 "$DISPLAY"
DAVE=$NETNS_PID
LOG=$(tv_logfile dave)
netns_wait_udp_bound 1 8123 10 || fatal "dave binds UDP 8123"
tv_wait_transfer_port 1 10 || fatal "dave listens on TCP 8124"
sleep 1 # the start-up settles (the main window, the first announcement)
rss_before=$(tv_status_kib "$DAVE" VmRSS)
[ -n "$rss_before" ] || fatal "dave runs after its start-up"
figure "at start: VmRSS $rss_before KiB, $(memo_windows) memo windows"

tv_sample "$DAVE" "$T/rss.samples"
(
    while kill -0 "$DAVE" 2>/dev/null; do
        memo_windows >>"$T/windows.samples"
        sleep 0.5
    done
) &
WINDOW_SAMPLER=$!
netns_exec 2 "${FLOODER[@]}" tcp-memos --to "$A1" --count $MEMOS --rate 100 --max-open 200 \
    --text "flood memo %d" >"$T/memos.json" || fatal "the flooder runs"
figure "flood: $(cat "$T/memos.json")"
check "all $MEMOS memo blocks were sent" report_true "$T/memos.json" "sent == $MEMOS"
# The receiver closes its side once it has read the block and the end of
# the stream; a reset would mean it dropped the connection unread.
check "dave read every memo and closed each connection after it" \
    report_true "$T/memos.json" "how == {'eof': $MEMOS}"

check "right after the flood a chat line is logged (within $RESPONSE_S s of sending it)" \
    netns_exec 2 "${FLOODER[@]}" chat --to "$A1" --bind "$A2" --text "flood over?" \
    --log "$LOG" --want "C<[무명]: flood over?" --timeout "$RESPONSE_S" --out "$T/chat.json"
figure "the chat line was logged $(jfield "$T/chat.json" logged_ms) ms after it was sent"

tv_sample_stop
kill "$WINDOW_SAMPLER" 2>/dev/null
wait "$WINDOW_SAMPLER" 2>/dev/null
windows_end=$(memo_windows)
windows_peak=$(tv_sample_max "$T/windows.samples" 1)
[ "$windows_end" -gt "$windows_peak" ] && windows_peak=$windows_end
rss_after=$(tv_status_kib "$DAVE" VmRSS)
rss_peak=$(tv_sample_max "$T/rss.samples" 1)
[ "${rss_after:-0}" -gt "$rss_peak" ] && rss_peak=$rss_after
figure "memo windows: at most $windows_peak while sampled, $windows_end at the end"
figure "VmRSS: $rss_before KiB before, peak $rss_peak KiB, $rss_after KiB after:" \
    "$(((rss_peak - rss_before) / MEMOS)) KiB more per memo"
check "at most $MAX_WINDOWS memo windows exist at every sample and at the end" \
    test "$windows_peak" -le $MAX_WINDOWS
check_eq "$MAX_WINDOWS memo windows are open at the end (nobody closed one)" \
    "$MAX_WINDOWS" "$windows_end"
check "VmRSS grows by less than $GROWTH_PER_MEMO_KIB KiB per memo" \
    test $((rss_peak - rss_before)) -lt $((GROWTH_PER_MEMO_KIB * MEMOS))

check "dave is still running" kill -0 "$DAVE"
kill -TERM "$DAVE" 2>/dev/null
if netns_wait_exit "$DAVE" 10; then
    check_eq "dave ends on SIGTERM with code 0" 0 "$NETNS_RC"
else
    check_fail "dave ends on SIGTERM within 10 s"
fi
check "LOG.TXT is well formed at the end" "${FLOODER[@]}" logring "$LOG"
figure "LOG.TXT: $("${FLOODER[@]}" logring "$LOG" 2>/dev/null)"

check_finish || { tv_show_output dave; exit 1; }

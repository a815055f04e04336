#!/usr/bin/env bash
# The history window as a person uses it, over memos that alice received:
#
#   host 1: alice on an X display (Xvfb + trayer, xcb), driven by xdotool
#   hosts 2 and 3: bob and carol, scripted peers that announce themselves
#   and send alice memos as datagrams (one of them longer than the event
#   line keeps, one in Korean)
#
#   Ctrl+H in the main window opens "History". For each case of the table,
#   a search text typed into the search field and a peer chosen in the box
#   next to it leave exactly the expected records: Ctrl+A, Ctrl+C in the
#   list copies them, read back with xclip. The search ignores case, the two
#   filters combine, and a long memo is found, and copied, only as far as
#   the log keeps it. Escape closes the window.
#
# Screenshots of every step go to $TOLVANE_ARTIFACTS/desktop_history
# (default ./artifacts/desktop_history).
#
# Usage: desktop_history.test.sh PATH-TO-tolvane   (needs root; 77 = skipped)
set -uo pipefail
E2E=$(cd "$(dirname "$0")" && pwd)
source "$E2E/lib/netns.sh"
source "$E2E/lib/tolvane.sh"
source "$E2E/lib/check.sh"
source "$E2E/lib/desktop.sh"
PEER=(python3 "$E2E/scripted_peer.py")

netns_require
tv_require_binary "${1-}"
desktop_require Xvfb trayer xdotool xmodmap xwininfo import xclip
netns_create 3
T=$NETNS_TMP
A1=$(netns_addr 1)
SNIFF=$T/sniff.jsonl
ART=${TOLVANE_ARTIFACTS:-$PWD/artifacts}/desktop_history
mkdir -p "$ART"
rm -f "$ART"/*.png

fatal() {
    check_fail "$1"
    desktop_shot "$ART/failed.png"
    tv_show_output alice
    check_finish
    exit 1
}

# The memos: host, text. The long one is cut to its first 200 characters in
# the event line, and so in LOG.TXT; "appendix" lies beyond the cut.
LONG="Release notes for build 42: the installer is signed, the log viewer follows the file, the peer list sorts by nickname, the memo window keeps its text after a failed send, and the history window searches every record. Read them before Friday; the appendix follows."
LONG_KEPT=${LONG:0:200}
KOREAN="분기 보고서 초안 보냅니다"
MEMOS=(
    "2|lunch at noon?"
    "2|the quarterly numbers are in"
    "2|$LONG"
    "3|numbers look fine to me"
    "3|$KOREAN"
    "3|appendix B has the figures"
)

# Cases: search text | peer (0 all, 1 bob, 2 carol: the box sorts the
# nicknames) | the records expected, top to bottom, without time stamps.
CASES=$(cat <<EOF
quarterly|0|M<[bob]: the quarterly numbers are in
Numbers|0|M<[bob]: the quarterly numbers are in;M<[carol]: numbers look fine to me
|2|M<[carol]: numbers look fine to me;M<[carol]: $KOREAN;M<[carol]: appendix B has the figures
numbers|2|M<[carol]: numbers look fine to me
보고서|0|M<[carol]: $KOREAN
appendix|0|M<[carol]: appendix B has the figures
release notes|1|M<[bob]: $LONG_KEPT
EOF
)

# memo_from HOST TEXT: HOST sends alice TEXT as one memo datagram.
memo_from() {
    local bytes
    bytes=$(python3 -c 'import sys; print(len(sys.argv[1].encode("cp949")))' "$2")
    netns_exec "$1" "${PEER[@]}" send --to "$A1" "$(printf 'REQ MEMO %012d %s' "$bytes" "$2")" \
        >/dev/null
}

# close_memo_windows: Escape in each received memo window, topmost first.
close_memo_windows() {
    local win
    for _ in $(seq 20); do
        win=$(desktop_windows "^(bob|carol) - " | tail -n1)
        [ -z "$win" ] && return 0
        xdotool mousemove --window "$win" 240 150 click 1
        xdotool key Escape
        desktop_wait_gone "$win" 2 >/dev/null
    done
    desktop_no_window "^(bob|carol) - "
}

# search_and_copy TEXT PEER: the search text and the peer, then every
# record left, copied; prints the clipboard.
search_and_copy() {
    local k
    # The search field lies at the window's top left.
    xdotool mousemove --window "$HISTORY" 60 20 click 1
    xdotool key --clearmodifiers ctrl+a BackSpace
    [ -n "$1" ] && xdotool type --delay 30 "$1"
    xdotool key Tab Home
    for ((k = 0; k < $2; k++)); do xdotool key Down; done
    xdotool key Tab
    sleep 0.3
    desktop_copied ctrl+a ctrl+c
}

netns_bg 0 "$T/sniff" "${PEER[@]}" sniff --iface br0 --out "$SNIFF"
"${PEER[@]}" ready "$SNIFF" || fatal "sniffer starts"

desktop_start 1 1280 800 || fatal "Xvfb and trayer start"
export DISPLAY=$DESKTOP_DISPLAY
desktop_map_chars "$KOREAN" || fatal "the Korean syllables get keys of their own"

tv_prepare alice alice
tv_start_desktop alice 1 "$DISPLAY"
ALICE=$NETNS_PID
netns_wait_udp_bound 1 8123 10 || fatal "alice binds UDP 8123"
ICON=$(desktop_wait_tray_icon 10) || fatal "the tray icon is embedded in the tray"

# --- bob and carol log in and send their memos ----------------------------------------
for i in 2 3; do
    nick=$([ "$i" = 2 ] && echo bob || echo carol)
    netns_exec "$i" "${PEER[@]}" send --to 255.255.255.255 "REQ LOGIN $nick" >/dev/null
    check "alice answers $nick's announcement" \
        "${PEER[@]}" expect "$SNIFF" --framed "ACK LOGIN alice" --src "$A1" --dst "$(netns_addr "$i")"
done
for memo in "${MEMOS[@]}"; do
    memo_from "${memo%%|*}" "${memo#*|}"
done
check "alice's LOG.TXT keeps the long memo cut to its first 200 characters" \
    "${PEER[@]}" logwait "$(tv_logfile alice)" --text "M<[bob]: $LONG_KEPT"
check "... and the last memo" \
    "${PEER[@]}" logwait "$(tv_logfile alice)" --text "M<[carol]: appendix B has the figures"
# Every memo opened a window; they are closed as they would be read.
for _ in $(seq 50); do
    [ "$(desktop_windows "^(bob|carol) - " | wc -l)" -ge "${#MEMOS[@]}" ] && break
    sleep 0.1
done
check "the received memo windows close with Escape" close_memo_windows

# --- Ctrl+H in the main window ----------------------------------------------------------
desktop_tray_menu "$ICON" 1
desktop_wait_window "^Tolvane$" 5 "$ICON" >/dev/null || fatal "Chatting shows the main window"
xdotool key ctrl+h
HISTORY=$(desktop_wait_window "^History$" 5) || fatal "Ctrl+H in the main window opens 'History'"
check_pass "Ctrl+H in the main window opens 'History' (window $HISTORY)"
sleep 0.5
desktop_shot "$ART/01-history.png"

n=0
while IFS='|' read -r text peer want; do
    n=$((n + 1))
    what="search '$text', peer $peer"
    copied=$(search_and_copy "$text" "$peer") || { check_fail "$what: the records can be copied"; continue; }
    desktop_shot "$ART/0$((n + 1))-search-$n.png"
    [ "$text" = Numbers ] && desktop_shot_window "$HISTORY" "$ART/history-search.png"
    check "$what: every line begins with its time stamp" \
        test -z "$(printf '%s\n' "$copied" | grep -vE '^\[[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\] ')"
    check_eq "$what: exactly the expected records" "$want" \
        "$(printf '%s\n' "$copied" | sed -E 's/^\[[^]]*\] //' | paste -sd ';')"
    check "$what: the window is still open" desktop_wait_window "^History$" 1
done <<<"$CASES"

xdotool key Escape
check "Escape closes the history window" desktop_wait_gone "$HISTORY" 5
desktop_shot "$ART/10-closed.png"

kill -TERM "$ALICE" 2>/dev/null
netns_wait_exit "$ALICE" 10 || check_fail "alice ends on SIGTERM within 10 s"
echo "screenshots: $ART"

check_finish || { tv_show_output alice; exit 1; }

#!/usr/bin/env bash
# One memo with files to several peers, as a person sends it from a desktop:
#
#   host 1: alice on an X display (Xvfb + trayer, xcb), driven by xdotool
#   host 2: bob, headless          host 3: carol, headless
#   host 4: dave, a scripted peer that announces itself; nothing listens on
#           its TCP 8124, so every connection to it is refused
#
#   `tolvane FILE1 FILE2` started again in alice's session hands the files
#   to her running copy: the peer chooser "Choose peers" opens with them.
#   Down, Ctrl+A, Space: every peer but alice herself is ticked; back in the
#   filter, "o" hides dave, who stays ticked; Enter ("Write memo") opens one
#   memo window "bob, carol, dave" with the files attached. Type, SEND:
#
#   - bob and carol each get the memo and both files: what alice sent each
#     of them is, byte for byte, the stream the memo and the files make, and
#     their DOWN folders hold the files byte for byte
#   - dave's connection is refused: the window stays open for him alone
#     ("dave - <address>"), a notice says one peer was missed, and the
#     progress panel has one line per peer, " ok" for bob and carol, "failed"
#     and no " ok" for dave
#   - alice's event list has one line for each of the three sends
#   - once dave runs a real copy, SEND in the same window delivers to him
#     and the window closes
#
# The panel's lines and the event list are read through the clipboard
# (Ctrl+C, xclip). Screenshots of every step go to $TOLVANE_ARTIFACTS/
# send_several (default ./artifacts/send_several).
#
# Usage: send_several.test.sh PATH-TO-tolvane   (needs root; 77 = skipped)
set -uo pipefail
E2E=$(cd "$(dirname "$0")" && pwd)
source "$E2E/lib/netns.sh"
source "$E2E/lib/tolvane.sh"
source "$E2E/lib/check.sh"
source "$E2E/lib/desktop.sh"
PEER=(python3 "$E2E/scripted_peer.py")
SENDER=(python3 "$E2E/scripted_sender.py")

netns_require
tv_require_binary "${1-}"
desktop_require Xvfb trayer xdotool xmodmap xwininfo import xclip
netns_create 4
T=$NETNS_TMP
A1=$(netns_addr 1)
A2=$(netns_addr 2)
A3=$(netns_addr 3)
A4=$(netns_addr 4)
SNIFF=$T/sniff.jsonl
STREAMS=$T/streams
SRC=$T/src
ART=${TOLVANE_ARTIFACTS:-$PWD/artifacts}/send_several
mkdir -p "$ART" "$SRC"
rm -f "$ART"/*.png

fatal() {
    check_fail "$1"
    desktop_shot "$ART/failed.png"
    for name in alice bob carol dave; do tv_show_output "$name"; done
    check_finish
    exit 1
}

# same_soon EXPECTED ACTUAL: ACTUAL becomes identical to EXPECTED within 15 s.
same_soon() {
    local deadline=$((SECONDS + 15))
    until cmp -s "$1" "$2"; do
        if [ "$SECONDS" -gt "$deadline" ]; then
            [ -f "$2" ] || { echo "missing: $2"; return 1; }
            cmp "$1" "$2"
            return 1
        fi
        sleep 0.1
    done
}

# stream_to ADDRESS: the file holding what alice sent on her latest
# connection to ADDRESS:8124.
stream_to() {
    local name
    name=$(grep -F "\"src\": \"$A1\"" "$STREAMS/index.jsonl" | grep -F "\"dst\": \"$1\"" |
        tail -n1 | sed -n 's/.*"file": "\([^"]*\)".*/\1/p')
    echo "$STREAMS/${name:-no-connection-to-$1}"
}

# stream_soon EXPECTED ADDRESS: alice's stream to ADDRESS becomes EXPECTED.
stream_soon() {
    local deadline=$((SECONDS + 15))
    until cmp -s "$1" "$(stream_to "$2")"; do
        [ "$SECONDS" -gt "$deadline" ] && { same_soon "$1" "$(stream_to "$2")"; return 1; }
        sleep 0.1
    done
}

# hand_over FILE...: `tolvane FILE...` in alice's session, as a file manager
# starts it; its status is left in RC.
hand_over() {
    local d
    d=$(tv_dir alice)
    netns_exec 1 env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$d/home" \
        XDG_CONFIG_HOME="$d/config" XDG_RUNTIME_DIR="$d/runtime" ${TV_PASSED_ENV[@]+"${TV_PASSED_ENV[@]}"} \
        QT_QPA_PLATFORM=xcb DISPLAY="$DISPLAY" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
        timeout 30 "$d/bin/tolvane" "$@" >"$T/handover.out" 2>"$T/handover.err"
    RC=$?
}

# event_lines: every line of alice's event list, bottom up, copied one by
# one with Ctrl+C (the list has the focus).
event_lines() {
    local line previous="" n
    xdotool key End
    for ((n = 0; n < 60; n++)); do
        line=$(desktop_copied ctrl+c) || return 1
        [ "$n" -gt 0 ] && [ "$line" = "$previous" ] && return 0  # Up stopped at the top
        printf '%s\n' "$line"
        previous=$line
        xdotool key Up
    done
}

# count_lines FILE REGEX: how many lines of FILE match.
count_lines() { grep -cE "$2" "$1"; }

# --- the files, and the stream they make with the memo -----------------------------
MINUTES="회의록.txt"
head -c $((300 * 1024 + 7)) /dev/urandom >"$SRC/data.bin"
printf '회의록\r\n다음 회의: 금요일\r\n' >"$SRC/$MINUTES"
FILES=("$SRC/data.bin" "$SRC/$MINUTES")
LINE1="Build 42 is out."
LINE2="Notes and minutes attached."
"${SENDER[@]}" layout --memo "$LINE1"$'\n'"$LINE2" --file "${FILES[0]}" --file "${FILES[1]}" \
    --write "$T/expected.bin" >/dev/null || fatal "the expected stream is built"

# --- the hosts ------------------------------------------------------------------------
netns_bg 0 "$T/sniff" "${PEER[@]}" sniff --iface br0 --out "$SNIFF"
"${PEER[@]}" ready "$SNIFF" || fatal "sniffer starts"
netns_bg 0 "$T/capture" "${PEER[@]}" capture --iface br0 --port 8124 --dir "$STREAMS"
"${PEER[@]}" ready "$STREAMS/index.jsonl" || fatal "the TCP capture starts"

desktop_start 1 1280 800 || fatal "Xvfb and trayer start"
export DISPLAY=$DESKTOP_DISPLAY

tv_prepare alice alice
tv_start_desktop alice 1 "$DISPLAY"
ALICE=$NETNS_PID
netns_wait_udp_bound 1 8123 10 || fatal "alice binds UDP 8123"
ICON=$(desktop_wait_tray_icon 10) || fatal "the tray icon is embedded in the tray"
PIDS=("$ALICE")
for i in 2 3; do
    name=$([ "$i" = 2 ] && echo bob || echo carol)
    tv_prepare "$name" "$name"
    tv_start "$name" "$i"
    PIDS+=("$NETNS_PID")
    tv_wait_transfer_port "$i" 10 || fatal "$name listens on TCP 8124"
done
netns_exec 4 "${PEER[@]}" send --to 255.255.255.255 "REQ LOGIN dave" >/dev/null
# Each newcomer's announcement is answered: then it is in alice's table.
for a in "$A2" "$A3" "$A4"; do
    check "alice answers the announcement of $a" \
        "${PEER[@]}" expect "$SNIFF" --framed "ACK LOGIN alice" --src "$A1" --dst "$a" --timeout 10
done
desktop_shot "$ART/01-started.png"

# --- hand the files over: the peer chooser -------------------------------------------------
hand_over "${FILES[@]}"
check_eq "\`tolvane FILE1 FILE2\` hands the files to the running copy and ends with 0" 0 "$RC"
check "alice names the files she was handed" \
    grep -qxF "Tolvane: 2 files to send: '${FILES[0]}' '${FILES[1]}'" "$(tv_dir alice)/tolvane.out"
CHOOSER=$(desktop_wait_window "^Choose peers$" 5) || fatal "the hand-over opens 'Choose peers'"
check_pass "the hand-over opens 'Choose peers' (window $CHOOSER)"
sleep 0.3
desktop_shot "$ART/02-chooser.png"
# The filter has the focus; Down goes on into the list, at its first peer
# (alice: sorted by nickname). Ctrl+A ticks all, Space unticks alice.
xdotool key Down
sleep 0.2
xdotool key ctrl+a
sleep 0.2
xdotool key space
sleep 0.2
desktop_shot "$ART/03-chooser-ticked.png"
# Back in the filter, "o" leaves bob and carol in sight; dave keeps his tick.
xdotool key shift+Tab
xdotool type --delay 30 o
sleep 0.3
desktop_shot "$ART/04-chooser-filtered.png"
desktop_shot_window "$CHOOSER" "$ART/peer-chooser.png"
xdotool key Return
check "Enter (\"Write memo\") closes the chooser" desktop_wait_gone "$CHOOSER" 5
MEMO=$(desktop_wait_window "^bob, carol, dave$" 5) ||
    fatal "Enter opens one memo window 'bob, carol, dave'"
check_pass "Enter opens one memo window 'bob, carol, dave' (window $MEMO)"

# --- the memo: type, SEND ----------------------------------------------------------
# Client coordinates: SEND 1,1 78x25; the recipients 1,28; the text from 1,56.
xdotool mousemove --window "$MEMO" 240 150 click 1
sleep 0.2
xdotool type --delay 20 "$LINE1"
xdotool key Return
xdotool type --delay 20 "$LINE2"
sleep 0.3
desktop_shot "$ART/05-memo.png"
desktop_shot_window "$MEMO" "$ART/memo-several.png"
xdotool mousemove --window "$MEMO" 40 13 click 1

for i in 2 3; do
    name=$([ "$i" = 2 ] && echo bob || echo carol)
    a=$(netns_addr "$i")
    check "alice sent $name exactly the stream of the memo and the two files" \
        stream_soon "$T/expected.bin" "$a"
    for f in "${FILES[@]}"; do
        check "$name's DOWN holds '${f##*/}' byte for byte" same_soon "$f" "$(tv_down "$name")/${f##*/}"
    done
done
check "alice tried to connect to dave's TCP 8124" \
    grep -q "\"src\": \"$A1\", \"sport\": [0-9]*, \"dst\": \"$A4\", \"dport\": 8124" \
    "$STREAMS/index.jsonl"

# Dave was missed: the window stays, for him alone, with a notice.
check "the memo window stays open for dave alone: 'dave - $A4'" \
    desktop_wait_window "^dave - ${A4//./\\.}$" 15
check_eq "... it is the same window" "$MEMO" "$(desktop_windows "^dave - ${A4//./\\.}$" | head -n1)"
NOTICE=$(desktop_wait_window "^Tolvane$" 5 "$ICON") || fatal "a notice says a peer was missed"
check_pass "a notice says a peer was missed (window $NOTICE)"
sleep 0.3
desktop_shot "$ART/06-missed.png"
xdotool key Return
check "Enter closes the notice" desktop_wait_gone "$NOTICE" 5
sleep 0.3
desktop_shot_window "$MEMO" "$ART/memo-several-sent.png"

# The progress panel (26,47 in the window, its file list 12,63 340x154 in it).
xdotool mousemove --window "$MEMO" 200 190 click 1
sleep 0.2
desktop_copied ctrl+a ctrl+c >"$T/panel.txt" || fatal "the progress panel's lines can be copied"
sed 's/^/       panel: /' "$T/panel.txt"
check_eq "the progress panel has one line per peer" 3 "$(wc -l <"$T/panel.txt")"
check_eq "bob's line ends ' ok'" 1 "$(count_lines "$T/panel.txt" "^bob \\(${A2//./\\.}\\) .* ok$")"
check_eq "carol's line ends ' ok'" 1 "$(count_lines "$T/panel.txt" "^carol \\(${A3//./\\.}\\) .* ok$")"
check_eq "dave's line says 'failed'" 1 "$(count_lines "$T/panel.txt" "^dave \\(${A4//./\\.}\\) .*failed")"
check_eq "... and has no ' ok'" 0 "$(grep '^dave ' "$T/panel.txt" | grep -c ' ok')"
check_eq "nothing went to alice herself: her DOWN is empty" 0 \
    "$(ls -A "$(tv_down alice)" 2>/dev/null | wc -l)"
check "no memo went as a datagram" \
    "${PEER[@]}" expect "$SNIFF" --prefix "REQ MEMO" --count 0 --exact --settle 0

# --- alice's event list: one line per peer -----------------------------------------
desktop_tray_menu "$ICON" 1
MAIN=$(desktop_wait_window "^Tolvane$" 5 "$ICON") || fatal "Chatting shows the main window"
# The event list lies at 235,39 (353x314); a click on its first line focuses it.
xdotool mousemove --window "$MAIN" 400 48 click 1
sleep 0.2
event_lines >"$T/events.txt" || fatal "the event list can be copied line by line"
sed 's/^/       event: /' "$T/events.txt"
check_eq "one event line for bob" 1 \
    "$(count_lines "$T/events.txt" '^\[[0-9 :-]+\] T>\[bob\]: memo sent with 2 file\(s\)$')"
check_eq "one event line for carol" 1 \
    "$(count_lines "$T/events.txt" '^\[[0-9 :-]+\] T>\[carol\]: memo sent with 2 file\(s\)$')"
check_eq "one event line for dave, failed" 1 \
    "$(count_lines "$T/events.txt" "^\\[[0-9 :-]+\\] ! T>\\[dave\\]: memo to ${A4//./\\.} failed$")"
check_eq "no other line of a send" 3 "$(count_lines "$T/events.txt" 'T>\[')"
desktop_shot "$ART/07-events.png"

# --- dave comes: SEND again in the same window --------------------------------------
tv_prepare dave dave
tv_start dave 4
PIDS+=("$NETNS_PID")
tv_wait_transfer_port 4 10 || fatal "dave listens on TCP 8124"
xdotool mousemove --window "$MEMO" 40 13 click 1
check "alice sent dave the same stream" stream_soon "$T/expected.bin" "$A4"
for f in "${FILES[@]}"; do
    check "dave's DOWN holds '${f##*/}' byte for byte" same_soon "$f" "$(tv_down dave)/${f##*/}"
done
check "the memo window closes once dave has it" desktop_wait_gone "$MEMO" 10
desktop_shot "$ART/08-retried.png"

for pid in "${PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null
    netns_wait_exit "$pid" 10 || check_fail "process $pid ends on SIGTERM within 10 s"
done
echo "screenshots: $ART"

check_finish || { for name in alice bob carol dave; do tv_show_output "$name"; done; exit 1; }

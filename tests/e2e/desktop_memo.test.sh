#!/usr/bin/env bash
# The memo window as a person uses it, between two real copies:
#
#   host 1: alice on an X display (Xvfb + trayer, xcb), driven by xdotool
#   host 2: bob, headless
#
#   left-click the tray icon: the connections menu lists alice herself (a
#   copy hears its own announcement) and bob; click bob
#   the memo window "bob - <address>" (483x321): type two lines, attach two
#   files through the "Attatch file" dialog (one with a Korean name), SEND:
#   bob's DOWN holds both files byte for byte and the window closes
#   a second window: "hi bob", SEND: one datagram, bob's LOG.TXT records it
#
# Screenshots of every step go to $TOLVANE_ARTIFACTS/desktop_memo (default
# ./artifacts/desktop_memo).
#
# Usage: desktop_memo.test.sh PATH-TO-tolvane   (needs root; 77 = skipped)
set -uo pipefail
E2E=$(cd "$(dirname "$0")" && pwd)
source "$E2E/lib/netns.sh"
source "$E2E/lib/tolvane.sh"
source "$E2E/lib/check.sh"
source "$E2E/lib/desktop.sh"
PEER=(python3 "$E2E/scripted_peer.py")

netns_require
tv_require_binary "${1-}"
desktop_require
netns_create 2
T=$NETNS_TMP
A1=$(netns_addr 1)
A2=$(netns_addr 2)
SNIFF=$T/sniff.jsonl
SRC=$T/src
ART=${TOLVANE_ARTIFACTS:-$PWD/artifacts}/desktop_memo
mkdir -p "$ART" "$SRC"
rm -f "$ART"/*.png

fatal() {
    check_fail "$1"
    desktop_shot "$ART/failed.png"
    tv_show_output alice
    tv_show_output bob
    check_finish
    exit 1
}

# same_soon EXPECTED ACTUAL: ACTUAL becomes identical to EXPECTED within 10 s.
same_soon() {
    local deadline=$((SECONDS + 10))
    until cmp -s "$1" "$2"; do
        if [ "$SECONDS" -gt "$deadline" ]; then
            [ -f "$2" ] || { echo "missing: $2 (folder holds: $(ls "$(dirname "$2")" 2>/dev/null | tr '\n' '|'))"; return 1; }
            cmp "$1" "$2"
            return 1
        fi
        sleep 0.1
    done
}

# window_size WIN: "WxH" of the window's client area (no window manager: no frame).
window_size() {
    xdotool getwindowgeometry "$1" 2>/dev/null | awk '/Geometry:/ {print $2}'
}

# open_memo_to_bob SHOT: left-click the tray icon, then click bob in the
# connections menu: "- Connections (2) -", alice, bob (sorted by nickname, so
# bob is the last of three lines of equal height). Prints the memo window's id.
open_memo_to_bob() {
    local before menu="" geom w h
    before=$(xdotool search --onlyvisible --class '^tolvane$' 2>/dev/null | sort)
    xdotool mousemove --window "$ICON" 8 8 click 1
    for _ in $(seq 30); do
        menu=$(comm -13 <(echo "$before") \
            <(xdotool search --onlyvisible --class '^tolvane$' 2>/dev/null | sort) | head -n1)
        [ -n "$menu" ] && break
        sleep 0.1
    done
    [ -n "$menu" ] || { echo "no menu opened" >&2; return 1; }
    sleep 0.3
    geom=$(window_size "$menu")
    w=${geom%x*}
    h=${geom#*x}
    xdotool mousemove --window "$menu" $((w / 2)) $((h * 5 / 6))
    sleep 0.2
    desktop_shot "$1"
    xdotool click 1
    desktop_wait_window "^bob - ${A2//./\\.}$" 5
}

# The files: one of binary content, one with a Korean name and Korean text.
KOREAN="보고서 초안.txt"
head -c $((300 * 1024 + 7)) /dev/urandom >"$SRC/data.bin"
printf '분기 보고서\r\n매출: 1,234,000원\r\n' >"$SRC/$KOREAN"
FILES=("$SRC/data.bin" "$SRC/$KOREAN")

netns_bg 0 "$T/sniff" "${PEER[@]}" sniff --iface br0 --out "$SNIFF"
"${PEER[@]}" ready "$SNIFF" || fatal "sniffer starts"

desktop_start 1 1280 800 || fatal "Xvfb and trayer start"
export DISPLAY=$DESKTOP_DISPLAY

tv_prepare alice alice
tv_prepare bob bob
tv_start_desktop alice 1 "$DISPLAY"
ALICE=$NETNS_PID
netns_wait_udp_bound 1 8123 10 || fatal "alice binds UDP 8123"
ICON=$(desktop_wait_tray_icon 10) || fatal "the tray icon is embedded in the tray"
tv_start bob 2
BOB=$NETNS_PID
tv_wait_transfer_port 2 10 || fatal "bob listens on TCP 8124"
# Bob announces himself at start-up; alice's answer shows he is in her table.
check "alice answers bob's announcement (bob is in her table)" \
    "${PEER[@]}" expect "$SNIFF" --framed "ACK LOGIN alice" --src "$A1" --dst "$A2" \
    --timeout 10
desktop_shot "$ART/01-started.png"

# --- a long memo with two attachments ----------------------------------------------
MEMO=$(open_memo_to_bob "$ART/02-connections-menu.png") ||
    fatal "clicking bob in the connections menu opens 'bob - $A2'"
check_pass "clicking bob in the connections menu opens 'bob - $A2' (window $MEMO)"
check_eq "the memo window's client area is 483x321" 483x321 "$(window_size "$MEMO")"
# Controls in client coordinates: SEND 1,1 78x25; attachment bar 84,1
# 399x25; text 1,28 482x273.
xdotool mousemove --window "$MEMO" 240 150 click 1
sleep 0.2
xdotool type --delay 20 "Quarterly report attached."
xdotool key Return
xdotool type --delay 20 "See the numbers in the second file."
sleep 0.2
desktop_shot "$ART/03-typed.png"

xdotool mousemove --window "$MEMO" 200 13 click 1
DIALOG=$(desktop_wait_window "^Attatch file$" 5) ||
    fatal "clicking the attachment bar opens the dialog 'Attatch file'"
check_pass "clicking the attachment bar opens the dialog 'Attatch file'"
sleep 0.5
# The file name field has the focus; several names go in quoted.
desktop_map_chars "${FILES[*]}" || fatal "the Korean file name's syllables get keys of their own"
xdotool type --delay 20 "\"${FILES[0]}\" \"${FILES[1]}\""
sleep 0.3
desktop_shot "$ART/04-dialog.png"
xdotool key Return
check "Return in the dialog takes the files and closes it" desktop_wait_gone "$DIALOG" 5
sleep 0.3
desktop_shot "$ART/05-attached.png"

xdotool mousemove --window "$MEMO" 40 13 click 1
for f in "${FILES[@]}"; do
    name=${f##*/}
    check "bob's DOWN holds '$name' byte for byte ($(stat -c %s "$f") bytes)" \
        same_soon "$f" "$(tv_down bob)/$name"
done
check_eq "bob's DOWN holds just those two files" 2 "$(ls -A "$(tv_down bob)" | wc -l)"
check "the memo window closes once the transfer went through" desktop_wait_gone "$MEMO" 10
desktop_shot "$ART/06-sent.png"

# --- a short memo: one datagram --------------------------------------------------------
MEMO=$(open_memo_to_bob "$ART/07-connections-menu.png") ||
    fatal "the connections menu opens a second memo window to bob"
xdotool mousemove --window "$MEMO" 240 150 click 1
sleep 0.2
xdotool type --delay 20 "hi bob"
sleep 0.2
desktop_shot "$ART/08-short.png"
xdotool mousemove --window "$MEMO" 40 13 click 1
check "bob's LOG.TXT records the memo" \
    "${PEER[@]}" logwait "$(tv_logfile bob)" --text "M<[alice]: hi bob" --timeout 5
check "the short memo went to bob as one datagram" \
    "${PEER[@]}" expect "$SNIFF" --prefix "REQ MEMO" --src "$A1" --dst "$A2" --dport 8123 \
    --exact --settle 0.5
check "the memo window closes after SEND" desktop_wait_gone "$MEMO" 5
desktop_shot "$ART/09-done.png"

for pid in "$ALICE" "$BOB"; do
    kill -TERM "$pid" 2>/dev/null
    netns_wait_exit "$pid" 10 || check_fail "process $pid ends on SIGTERM within 10 s"
done
echo "screenshots: $ART"

check_finish || { tv_show_output alice; tv_show_output bob; exit 1; }

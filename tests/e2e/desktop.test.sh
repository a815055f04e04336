#!/usr/bin/env bash
# The program as a person uses it on a desktop with a notification area:
# Xvfb with trayer as the tray host, the real program (xcb, not offscreen) in a
# network namespace, the mouse and keyboard driven by xdotool.
#
#   the command menu (right-click on the tray icon) holds, from the top,
#   "Chatting", "Send memo…", "History", "Config" and "Exit"
#   "Chatting": the main window at the bottom right
#   "Send memo…": the peer chooser; "History": the history window; Escape
#   closes each
#   "Config": the dialog; type a new nickname, OK: a login under the new name
#   "Exit": exactly one REQ LOGOUT with the new name, then the process ends (0)
#
# The network side is watched by the sniffer on the bridge; the scripted peer
# on host 2 logs in after the rename and must be answered under the new name.
# Screenshots of every step go to $TOLVANE_ARTIFACTS/desktop (default
# ./artifacts/desktop).
#
# Usage: desktop.test.sh PATH-TO-tolvane   (needs root; 77 = skipped)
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
BCAST=255.255.255.255
SNIFF=$T/sniff.jsonl
HEARD=$T/peer.jsonl
ART=${TOLVANE_ARTIFACTS:-$PWD/artifacts}/desktop
mkdir -p "$ART"
rm -f "$ART"/*.png

fatal() {
    check_fail "$1"
    desktop_shot "$ART/failed.png"
    tv_show_output alice
    check_finish
    exit 1
}

netns_bg 0 "$T/sniff" "${PEER[@]}" sniff --iface br0 --out "$SNIFF"
"${PEER[@]}" ready "$SNIFF" || fatal "sniffer starts"
netns_bg 2 "$T/peer" "${PEER[@]}" listen --out "$HEARD"
"${PEER[@]}" ready "$HEARD" || fatal "scripted peer listens on UDP 8123"

desktop_start 1 1280 800 || fatal "Xvfb and trayer start"
export DISPLAY=$DESKTOP_DISPLAY

tv_prepare alice alice
tv_start_desktop alice 1 "$DISPLAY"
ALICE=$NETNS_PID
netns_wait_udp_bound 1 8123 10 || fatal "alice binds UDP 8123"
check "alice announces herself at start-up" \
    "${PEER[@]}" expect "$SNIFF" --framed "REQ LOGIN alice" --src "$A1" --dst $BCAST

ICON=$(desktop_wait_tray_icon 10) || fatal "the tray icon is embedded in the tray"
check_pass "the tray icon is embedded in the tray (window $ICON)"
desktop_shot "$ART/01-started.png"
check "the main window is hidden after start-up" desktop_no_window "^Tolvane$" "$ICON"

# --- Chatting: the main window at the bottom right corner ---------------------
desktop_tray_menu "$ICON" 1 "$ART/02-menu.png"
MAIN=$(desktop_wait_window "^Tolvane$" 5 "$ICON") || fatal "Chatting shows the main window"
check "the main window is 596x407 at the bottom right (1280-596-3, 800-407-33)" \
    desktop_wait_geometry "$MAIN" 681 360 596 407 5
desktop_shot "$ART/03-chatting.png"

# --- Send memo… and History: their windows, closed by Escape ---------------------
while IFS='|' read -r item title; do
    desktop_tray_menu "$ICON" "$item"
    win=$(desktop_wait_window "^$title\$" 5) || { check_fail "menu item $item opens '$title'"; continue; }
    check_pass "menu item $item opens '$title'"
    desktop_shot "$ART/03-$item-${title// /-}.png"
    xdotool key Escape
    check "Escape closes '$title'" desktop_wait_gone "$win" 5
done <<'ITEMS'
2|Choose peers
3|History
ITEMS

# --- Config: a new nickname, OK -------------------------------------------------
desktop_tray_menu "$ICON" 4
CONFIG=$(desktop_wait_window "^Tolvane Config$" 5) || fatal "Config shows the dialog"
check_pass "Config shows the dialog 'Tolvane Config'"
# The title the window system shows, exactly: nothing appended to it.
check_eq "the dialog's title on the X server is exactly 'Tolvane Config'" \
    '_NET_WM_NAME(UTF8_STRING) = "Tolvane Config"' "$(xprop -id "$CONFIG" _NET_WM_NAME)"
desktop_shot "$ART/04-config.png"
# The nickname field lies at 99,79 (122x21) and OK at 44,164 (89x25) in the
# dialog's client area; without a window manager the window has no frame.
xdotool mousemove --window "$CONFIG" 160 89 click 1
sleep 0.2
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 30 carol
sleep 0.2
desktop_shot "$ART/05-config-edited.png"
xdotool mousemove --window "$CONFIG" 88 176 click 1
check "OK broadcasts REQ LOGIN carol" \
    "${PEER[@]}" expect "$SNIFF" --framed "REQ LOGIN carol" --src "$A1" --dst $BCAST \
    --dport 8123
check "OK closes the dialog" desktop_wait_gone "$CONFIG" 5
desktop_shot "$ART/06-renamed.png"

# The new nickname is the one in force: a newcomer is answered under it.
netns_exec 2 "${PEER[@]}" send --to $BCAST "REQ LOGIN dave" >/dev/null
check "a newcomer is answered with ACK LOGIN carol" \
    "${PEER[@]}" expect "$HEARD" --framed "ACK LOGIN carol" --src "$A1" --dst "$A2" --exact

# --- Exit: one logout under the new name, then the process ends ----------------
desktop_tray_menu "$ICON" 5
if netns_wait_exit "$ALICE" 10; then
    check_eq "Exit ends the process with code 0" 0 "$NETNS_RC"
else
    check_fail "Exit ends the process within 10 s"
fi
check "Exit broadcasts exactly one REQ LOGOUT carol" \
    "${PEER[@]}" expect "$SNIFF" --framed "REQ LOGOUT carol" --src "$A1" --dst $BCAST \
    --dport 8123 --exact
check "no other logout was sent" \
    "${PEER[@]}" expect "$SNIFF" --prefix "REQ LOGOUT" --count 1 --exact --settle 0
check "the tray icon is gone" desktop_wait_gone "$ICON" 5
desktop_shot "$ART/07-exited.png"
echo "screenshots: $ART"

check_finish || { tv_show_output alice; exit 1; }

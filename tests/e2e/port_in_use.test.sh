#!/usr/bin/env bash
# Start-up when a port the program needs is already taken, as a person sees
# it on a desktop: another process holds UDP 8123 (bound without
# SO_REUSEADDR, so it cannot be shared) or listens on TCP 8124 on the same
# host. The program must show a "Tolvane" message box naming the port, put
# no icon in the tray, write no LOG.TXT, send nothing (not even when a peer
# announces itself while the box is open) and end with code 0 once the box
# is confirmed with Return. Without a display (offscreen) the reason goes to
# standard error and the program ends with code 0 at once.
#
# Screenshots of each box go to $TOLVANE_ARTIFACTS/port_in_use (default
# ./artifacts/port_in_use).
#
# Usage: port_in_use.test.sh PATH-TO-tolvane   (needs root; 77 = skipped)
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
ART=${TOLVANE_ARTIFACTS:-$PWD/artifacts}/port_in_use
mkdir -p "$ART"
rm -f "$ART"/*.png

fatal() {
    check_fail "$1"
    desktop_shot "$ART/failed.png"
    check_finish
    exit 1
}

# A TCP listener on PORT that prints "bound" once it listens.
TCP_HOLDER='import socket, sys, time
s = socket.socket()
s.bind(("0.0.0.0", int(sys.argv[1])))
s.listen()
print("bound", flush=True)
time.sleep(600)'

# hold_port NAME udp|tcp PORT: occupy the port on host 1; the holder's id is
# left in HOLDER. The UDP holder is the scripted peer's listener, which binds
# without SO_REUSEADDR.
hold_port() {
    local name=$1 proto=$2 port=$3 out=$T/$1-holder
    if [ "$proto" = udp ]; then
        netns_bg 1 "$out" "${PEER[@]}" listen --port "$port" --out "$out.jsonl"
        HOLDER=$NETNS_PID
        "${PEER[@]}" ready "$out.jsonl"
    else
        netns_bg 1 "$out" python3 -c "$TCP_HOLDER" "$port"
        HOLDER=$NETNS_PID
        for _ in $(seq 50); do
            grep -q bound "$out.out" 2>/dev/null && return 0
            sleep 0.1
        done
        return 1
    fi
}

# no_tray_icon: the tray holds no window of the program.
no_tray_icon() {
    local tree
    tree=$(xwininfo -id "$DESKTOP_TRAY" -tree 2>/dev/null)
    ! grep -q '("tolvane" "Tolvane")' <<<"$tree" || { echo "$tree"; return 1; }
}

netns_bg 0 "$T/sniff" "${PEER[@]}" sniff --iface br0 --out "$SNIFF"
"${PEER[@]}" ready "$SNIFF" || fatal "sniffer starts"
desktop_start 1 800 600 || fatal "Xvfb and trayer start"
export DISPLAY=$DESKTOP_DISPLAY

# name        protocol port
cases="udp_taken  udp 8123
tcp_taken  tcp 8124"

while read -r name proto port; do
    PROTO=${proto^^}
    hold_port "$name" "$proto" "$port" || fatal "$name: a holder occupies $PROTO $port"

    tv_prepare "$name" "$name"
    tv_start_desktop "$name" 1 "$DISPLAY"
    PID=$NETNS_PID
    if ! BOX=$(desktop_wait_window '^Tolvane$' 10); then
        check_fail "$name: a 'Tolvane' message box appears"
        desktop_shot "$ART/$name-failed.png"
        tv_show_output "$name"
        kill "$PID" "$HOLDER" 2>/dev/null
        netns_wait_exit "$PID" 5 || true
        continue
    fi
    check_pass "$name: a 'Tolvane' message box appears (window $BOX)"
    desktop_shot "$ART/$name-box.png"

    # A peer announcing itself now must get no answer: the box's own event
    # loop runs, so a socket left open would still serve the datagram.
    netns_exec 2 "${PEER[@]}" send --to 255.255.255.255 "REQ LOGIN probe_$name" >/dev/null
    sleep 0.5
    check "$name: no tray icon while the box is shown" no_tray_icon
    check "$name: the process waits for the box to be confirmed" kill -0 "$PID"

    # Without a window manager the keyboard goes to whatever has the focus.
    xdotool windowfocus --sync "$BOX" 2>/dev/null
    xdotool key Return
    if netns_wait_exit "$PID" 10; then
        check_eq "$name: Return closes the box and the process ends with code 0" 0 "$NETNS_RC"
    else
        check_fail "$name: the process ends within 10 s of Return"
        desktop_shot "$ART/$name-after-return.png"
        kill "$PID" 2>/dev/null
        netns_wait_exit "$PID" 5 || true
    fi
    check "$name: the box is gone" desktop_wait_gone "$BOX" 2
    check "$name: no LOG.TXT was written" test ! -e "$(tv_logfile "$name")"
    check "$name: the holder still runs" kill -0 "$HOLDER"

    # A marker from host 1 after the process has ended: once the sniffer has
    # seen it, it has seen everything the program sent before it.
    netns_exec 1 "${PEER[@]}" send --to "$A2" --port 9 "MARK $name" >/dev/null
    "${PEER[@]}" expect "$SNIFF" --framed "MARK $name" --src "$A1" >/dev/null ||
        fatal "$name: the sniffer sees the marker"
    check "$name: nothing was sent to port 8123 from host 1" \
        "${PEER[@]}" expect "$SNIFF" --src "$A1" --dport 8123 --count 0 --exact --settle 0

    kill "$HOLDER" 2>/dev/null
    netns_wait_exit "$HOLDER" 5 || true
done <<<"$cases"
echo "screenshots: $ART"

# Headless, nobody could confirm a box: the reason goes to standard error and
# the process ends with code 0 at once.
hold_port headless udp 8123 || fatal "headless: a holder occupies UDP 8123"
tv_prepare headless headless
tv_start headless 1
PID=$NETNS_PID
if netns_wait_exit "$PID" 10; then
    check_eq "headless: the process ends with code 0 without waiting" 0 "$NETNS_RC"
else
    check_fail "headless: the process ends within 10 s"
    kill "$PID" 2>/dev/null
    netns_wait_exit "$PID" 5 || true
fi
check "headless: standard error names the port and the reason" \
    grep -q "UDP port 8123 cannot be opened: ." "$(tv_dir headless)/tolvane.err"
kill "$HOLDER" 2>/dev/null
netns_wait_exit "$HOLDER" 5 || true

check_finish

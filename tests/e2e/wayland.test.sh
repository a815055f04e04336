#!/usr/bin/env bash
# The program on a Wayland desktop: a headless weston compositor and the real
# program (QT_QPA_PLATFORM=wayland) in a network namespace, each with the same
# private XDG_RUNTIME_DIR, where the compositor's socket lives.
#
# Wayland has no notification area Qt could use here (and no session bus is
# given), so the main window must be shown at start-up. The protocol trace of
# the program (WAYLAND_DEBUG) shows what the compositor was asked for: a
# toplevel titled "Tolvane" whose surface gets the window's pixels.
#
#   host 1: weston and tolvane "alice"   host 2: the scripted peer "bob"
#   bridge: the sniffer
#
# Then the usual life on the network: bob's REQ LOGIN is answered with ACK
# LOGIN alice, bob's chat line lands in LOG.TXT, and SIGTERM ends the program
# with exit code 0 after one REQ LOGOUT alice.
#
# Usage: wayland.test.sh PATH-TO-tolvane   (needs root; 77 = skipped)
set -uo pipefail
E2E=$(cd "$(dirname "$0")" && pwd)
source "$E2E/lib/netns.sh"
source "$E2E/lib/tolvane.sh"
source "$E2E/lib/check.sh"
PEER=(python3 "$E2E/scripted_peer.py")

netns_require
tv_require_binary "${1-}"
if ! command -v weston >/dev/null 2>&1; then
    echo "SKIP: weston is not installed (scripts/install-deps.sh installs it)" >&2
    exit "$NETNS_SKIP"
fi
if ! compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so" >/dev/null; then
    echo "SKIP: Qt's Wayland platform is not installed (package qt6-wayland)" >&2
    exit "$NETNS_SKIP"
fi
netns_create 2
T=$NETNS_TMP
A1=$(netns_addr 1)
A2=$(netns_addr 2)
BCAST=255.255.255.255
SNIFF=$T/sniff.jsonl
HEARD=$T/peer.jsonl
SOCKET=wayland-tolvane

tv_prepare alice alice
RUNTIME=$(tv_dir alice)/runtime
ERR=$(tv_dir alice)/tolvane.err

fatal() {
    check_fail "$1"
    echo "--- weston log"
    tail -n 20 "$T/weston.log" 2>/dev/null
    tv_show_output alice
    check_finish
    exit 1
}

netns_bg 0 "$T/sniff" "${PEER[@]}" sniff --iface br0 --out "$SNIFF"
"${PEER[@]}" ready "$SNIFF" || fatal "sniffer starts"
netns_bg 2 "$T/peer" "${PEER[@]}" listen --out "$HEARD"
"${PEER[@]}" ready "$HEARD" || fatal "scripted peer listens on UDP 8123"

# --- the compositor -------------------------------------------------------------
netns_bg 1 "$T/weston" env -i PATH="/usr/bin:/bin" XDG_RUNTIME_DIR="$RUNTIME" \
    weston --backend=headless-backend.so --socket="$SOCKET" --idle-time=0 \
    --log="$T/weston.log"
for _ in $(seq 100); do
    [ -S "$RUNTIME/$SOCKET" ] && break
    sleep 0.1
done
[ -S "$RUNTIME/$SOCKET" ] || fatal "weston opens its socket $RUNTIME/$SOCKET"

# --- the program ---------------------------------------------------------------
tv_launch alice 1 "XDG_RUNTIME_DIR=$RUNTIME" QT_QPA_PLATFORM=wayland "WAYLAND_DISPLAY=$SOCKET" \
    WAYLAND_DEBUG=client DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
ALICE=$NETNS_PID
netns_wait_udp_bound 1 8123 10 || fatal "alice binds UDP 8123"
check "alice announces herself at start-up" \
    "${PEER[@]}" expect "$SNIFF" --framed "REQ LOGIN alice" --src "$A1" --dst $BCAST --dport 8123

check "the main window is on screen: a toplevel 'Tolvane' drawn at 596x407 entered an output" \
    python3 "$E2E/wayland_trace.py" mapped "$ERR" --title Tolvane --size 596x407 --timeout 10

# --- presence and a chat line --------------------------------------------------
netns_exec 2 "${PEER[@]}" send --to $BCAST "REQ LOGIN bob" >/dev/null
check "bob's REQ LOGIN is answered with ACK LOGIN alice at his port 8123" \
    "${PEER[@]}" expect "$HEARD" --framed "ACK LOGIN alice" --src "$A1" --dst "$A2" --exact
netns_exec 2 "${PEER[@]}" send --to "$A1" "REQ CHAT 웨이랜드에서 안녕" >/dev/null
check "bob's chat line is recorded in LOG.TXT" \
    "${PEER[@]}" logwait "$(tv_logfile alice)" --text "C<[bob]: 웨이랜드에서 안녕"

# --- SIGTERM: the goodbye, then a clean end -------------------------------------
kill -TERM "$ALICE"
if netns_wait_exit "$ALICE" 10; then
    check_eq "SIGTERM ends the process with code 0" 0 "$NETNS_RC"
else
    check_fail "SIGTERM ends the process within 10 s"
fi
check "SIGTERM broadcasts exactly one REQ LOGOUT alice" \
    "${PEER[@]}" expect "$SNIFF" --framed "REQ LOGOUT alice" --src "$A1" --dst $BCAST \
    --dport 8123 --exact
# Standard error without the protocol trace: what Qt and the program said
# about the platform, e.g. a broken connection to the compositor. Nothing is
# expected there.
check_eq "standard error holds nothing but the protocol trace" "" \
    "$(grep -vE '^\[ *[0-9]+\.[0-9]+\] ' "$ERR" | head -n 5)"

check_finish || { tv_show_output alice; exit 1; }

#!/usr/bin/env bash
# Presence and chat between real copies on one segment, watched from outside:
#
#   host 1: tolvane "alice"     host 2: tolvane "bob"
#   host 3: the scripted peer "영희" on UDP 8123
#   bridge: the sniffer, which also sees the unicasts between hosts 1 and 2
#
# Checks the login broadcasts on the wire, the ACK LOGIN replies (always to
# port 8123, never to the source port), chat lines and damaged or unknown
# datagrams as records of LOG.TXT (raw CP949 bytes), and the re-announcement
# that follows once a copy has heard its own broadcast.
#
# Usage: presence_chat.test.sh PATH-TO-tolvane   (needs root; 77 = skipped)
set -uo pipefail
E2E=$(cd "$(dirname "$0")" && pwd)
source "$E2E/lib/netns.sh"
source "$E2E/lib/tolvane.sh"
source "$E2E/lib/check.sh"
PEER=(python3 "$E2E/scripted_peer.py")

netns_require
tv_require_binary "${1-}"
netns_create 3
T=$NETNS_TMP
A1=$(netns_addr 1)
A2=$(netns_addr 2)
A3=$(netns_addr 3)
BCAST=255.255.255.255
SNIFF=$T/sniff.jsonl
HEARD=$T/peer.jsonl
PEER_NICK=영희

fatal() {
    check_fail "$1"
    tv_show_output alice
    tv_show_output bob
    check_finish
    exit 1
}

netns_bg 0 "$T/sniff" "${PEER[@]}" sniff --iface br0 --out "$SNIFF"
"${PEER[@]}" ready "$SNIFF" || fatal "sniffer starts"
netns_bg 3 "$T/peer" "${PEER[@]}" listen --out "$HEARD"
"${PEER[@]}" ready "$HEARD" || fatal "scripted peer listens on UDP 8123"

# alice first, so that she is listening when bob announces himself.
tv_prepare alice alice
tv_start alice 1
ALICE=$NETNS_PID
STARTED=$SECONDS
netns_wait_udp_bound 1 8123 10 || fatal "alice binds UDP 8123"
tv_prepare bob bob
tv_start bob 2
BOB=$NETNS_PID
netns_wait_udp_bound 2 8123 10 || fatal "bob binds UDP 8123"

# --- announcements -----------------------------------------------------------
while read -r nick addr; do
    check "$nick broadcasts REQ LOGIN $nick once at start-up, from a port other than 8123" \
        "${PEER[@]}" expect "$SNIFF" --framed "REQ LOGIN $nick" --src "$addr" --dst $BCAST \
        --dport 8123 --sport-not 8123 --exact --settle 0.5
    check "the broadcast of $nick reaches host 3 as a broadcast" \
        "${PEER[@]}" expect "$HEARD" --framed "REQ LOGIN $nick" --src "$addr" --dst $BCAST
done <<<"alice $A1
bob $A2"
check "alice answers bob's announcement with ACK LOGIN alice to bob's port 8123" \
    "${PEER[@]}" expect "$SNIFF" --framed "ACK LOGIN alice" --src "$A1" --dst "$A2" \
    --dport 8123 --exact
check "bob never answers his own announcement" \
    "${PEER[@]}" expect "$SNIFF" --prefix "ACK LOGIN bob" --dst "$A2" --count 0 --exact \
    --settle 0

# --- the scripted peer logs in from an ephemeral port --------------------------
netns_exec 3 "${PEER[@]}" send --to $BCAST "REQ LOGIN $PEER_NICK" >"$T/login.json"
while read -r nick addr; do
    check "$nick answers the scripted peer once, ACK LOGIN $nick at its port 8123" \
        "${PEER[@]}" expect "$HEARD" --framed "ACK LOGIN $nick" --src "$addr" --dst "$A3" \
        --exact
done <<<"alice $A1
bob $A2"
LOGIN_SPORT=$(python3 -c 'import json, sys; print(json.load(sys.stdin)["sport"])' <"$T/login.json")
check "no ACK LOGIN goes to the scripted peer's source port $LOGIN_SPORT" \
    "${PEER[@]}" expect "$SNIFF" --dst "$A3" --dport "$LOGIN_SPORT" --count 0 --exact \
    --settle 0
check "exactly two ACK LOGIN datagrams reach host 3, both at port 8123" \
    "${PEER[@]}" expect "$SNIFF" --prefix "ACK LOGIN" --dst "$A3" --dport 8123 \
    --count 2 --exact --settle 0

# --- datagrams to alice and the records they leave in her LOG.TXT -------------
# A second address on host 3 that never logged in: alice does not know it.
STRANGER=10.213.${NETNS_K}.103
ip -n "$(netns_name 3)" addr add "$STRANGER/24" dev eth0

# from       send options   datagram text       expected record
cases="$A3	-	REQ CHAT 안녕하세요	C<[$PEER_NICK]: 안녕하세요
$STRANGER	-	REQ CHAT 누구세요?	C<[무명]: 누구세요?
$A3	--damaged	REQ CHAT 깨진 줄	! UDP DATA MISS (IP:$A3)
$A3	-	HELLO 8123	! UNKNOWN MSG SKIPPED (Length 15)"

ALICE_LOG=$(tv_logfile alice)
while IFS=$'\t' read -r from opt text want; do
    args=(--to "$A1" --bind "$from")
    [ "$opt" != "-" ] && args+=("$opt")
    netns_exec 3 "${PEER[@]}" send "${args[@]}" "$text" >/dev/null </dev/null
    what="'$text' from $from"
    [ "$opt" != "-" ] && what="$what ($opt)"
    check "$what -> record '$want'" \
        "${PEER[@]}" logwait "$ALICE_LOG" --text "$want"
done <<<"$cases"
check "the damaged chat line is not taken as a chat line" \
    "${PEER[@]}" logwait "$ALICE_LOG" --text "C<[$PEER_NICK]: 깨진 줄" --absent

for who in alice bob; do
    check "$who's LOG.TXT: 50000 records of 256 bytes, record 1 'Welcome Tolvane'" \
        "${PEER[@]}" logcheck "$(tv_logfile $who)"
done

# --- re-announcement ----------------------------------------------------------
# Hearing her own broadcast starts alice's 30-second timer: a copy that fails
# to recognise its own address never re-announces and drops out of the others'
# tables after an hour.
wait_s=$((STARTED + 36 - SECONDS))
[ "$wait_s" -lt 1 ] && wait_s=1
check "alice re-announces about 30 s after start (her own echo was recognised)" \
    "${PEER[@]}" expect "$SNIFF" --framed "REQ LOGIN alice" --src "$A1" --dst $BCAST \
    --count 2 --timeout "$wait_s"
check "bob answers alice's re-announcement with ACK LOGIN bob to her port 8123" \
    "${PEER[@]}" expect "$SNIFF" --framed "ACK LOGIN bob" --src "$A2" --dst "$A1" \
    --dport 8123

for pid in $ALICE $BOB; do
    kill -TERM "$pid" 2>/dev/null
    netns_wait_exit "$pid" 10 || check_fail "process $pid ends on SIGTERM within 10 s"
done

check_finish || { tv_show_output alice; tv_show_output bob; exit 1; }

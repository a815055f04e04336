#!/usr/bin/env bash
# A host on three networks at once, announcing itself on each:
#
#   br1  10.218.1.0/24   host 1 eth0 .10 (default route)   host 2: tolvane "bob"  .20
#   br2  10.218.2.0/24   host 1 eth1 .10                    host 3: scripted "carol" .30
#   br3  10.218.3.0/24   host 1 eth2 .10, switched on late  host 4: scripted "dave" .40
#
#   host 1: tolvane "alice", AnnounceTo=10.218.2.255 (eth1's own broadcast
#   address, listed as an old configuration might have it)
#
# The bridges live in the bridge namespace, each with a sniffer on it.
#
# Checks that alice's start-up announcement goes out as 255.255.255.255 on
# br1 and br2, exactly once on each (the listed address of br2 adds no
# second copy), and not on br3 while eth2 is down; that her announcement
# after 30 s reaches br3 too, since eth2 came up meanwhile, again once per
# network; that she answers a REQ LOGIN from each network with ACK LOGIN to
# that peer's port 8123 and logs the chat lines of peers on every network
# under their nicknames; that bob knows her; and that SIGTERM sends exactly
# one REQ LOGOUT onto each network, which takes her out of bob's table.
#
# Usage: multi_interface.test.sh PATH-TO-tolvane   (needs root; 77 = skipped)
set -uo pipefail
E2E=$(cd "$(dirname "$0")" && pwd)
source "$E2E/lib/netns.sh"
source "$E2E/lib/tolvane.sh"
source "$E2E/lib/check.sh"
PEER=(python3 "$E2E/scripted_peer.py")

netns_require
tv_require_binary "${1-}"

NET=10.218
A1=$NET.1.10   # alice on br1
A2=$NET.2.10   # alice on br2
A3=$NET.3.10   # alice on br3
B=$NET.1.20
C=$NET.2.30
D=$NET.3.40
BCAST=255.255.255.255
UNKNOWN=무명

netns_create_bridges 3 4
netns_attach 1 eth0 br1 "$A1/24"
netns_attach 1 eth1 br2 "$A2/24"
netns_attach 1 eth2 br3 "$A3/24" down
ip -n "$(netns_name 1)" route add default dev eth0
netns_attach 2 eth0 br1 "$B/24"
netns_attach 3 eth0 br2 "$C/24"
netns_attach 4 eth0 br3 "$D/24"
for i in 2 3 4; do ip -n "$(netns_name "$i")" route add default dev eth0; done
T=$NETNS_TMP

fatal() {
    check_fail "$1"
    tv_show_output alice
    tv_show_output bob
    check_finish
    exit 1
}

# sniff N: a sniffer on bridge brN recording into $T/wireN.jsonl.
for n in 1 2 3; do
    netns_bg 0 "$T/wire$n" "${PEER[@]}" sniff --iface "br$n" --out "$T/wire$n.jsonl"
    "${PEER[@]}" ready "$T/wire$n.jsonl" || fatal "sniffer on br$n starts"
done
# The scripted peers listen on UDP 8123 of their hosts.
netns_bg 3 "$T/carol" "${PEER[@]}" listen --out "$T/carol.jsonl"
netns_bg 4 "$T/dave" "${PEER[@]}" listen --out "$T/dave.jsonl"
for who in carol dave; do
    "${PEER[@]}" ready "$T/$who.jsonl" || fatal "$who listens on UDP 8123"
done

# bob first, so that he listens when alice announces herself.
tv_prepare bob bob
tv_start bob 2
BOB=$NETNS_PID
netns_wait_udp_bound 2 8123 10 || fatal "bob binds UDP 8123"
tv_prepare alice alice
printf 'AnnounceTo=%s\n' "$NET.2.255" >>"$(tv_dir alice)/config/Tolvane/Tolvane.conf"
tv_start alice 1
ALICE=$NETNS_PID
STARTED=$SECONDS
netns_wait_udp_bound 1 8123 10 || fatal "alice binds UDP 8123"

# --- the start-up announcement -------------------------------------------------
# The listed address would come last, so once both broadcasts are in and the
# wire has settled nothing more of this announcement is on its way.
for n in 1 2; do
    src=A$n
    check "alice's start-up REQ LOGIN alice goes out once on br$n, to $BCAST:8123 from ${!src}" \
        "${PEER[@]}" expect "$T/wire$n.jsonl" --framed "REQ LOGIN alice" --src "${!src}" \
        --dst $BCAST --dport 8123 --sport-not 8123 --exact
done
check "no second copy reaches br2 (the listed $NET.2.255 is that network's own)" \
    "${PEER[@]}" expect "$T/wire2.jsonl" --framed "REQ LOGIN alice" --count 1 --exact --settle 0
check "carol, on the network without the default route, hears alice once, as a broadcast" \
    "${PEER[@]}" expect "$T/carol.jsonl" --framed "REQ LOGIN alice" --src "$A2" --dst $BCAST \
    --exact --settle 0
check "nothing from alice on br3 while eth2 is down" \
    "${PEER[@]}" expect "$T/wire3.jsonl" --src "$A3" --count 0 --exact --settle 0
check "bob answers alice with ACK LOGIN bob to $A1:8123" \
    "${PEER[@]}" expect "$T/wire1.jsonl" --framed "ACK LOGIN bob" --src "$B" --dst "$A1" \
    --dport 8123

# --- a network that comes up later -----------------------------------------------
# Like a VPN started after the program: eth2 goes up now, and alice's next
# announcement, 30 s after her own echo, must find it.
ip -n "$(netns_name 1)" link set eth2 up
wait_s=$((STARTED + 40 - SECONDS))
[ "$wait_s" -lt 1 ] && wait_s=1
check "alice's next announcement reaches dave on br3, as a broadcast from $A3" \
    "${PEER[@]}" expect "$T/dave.jsonl" --framed "REQ LOGIN alice" --src "$A3" --dst $BCAST \
    --timeout "$wait_s"
# Each network had the start-up announcement and this one (br3 this one only).
while read -r n src count; do
    check "REQ LOGIN alice on br$n: $count, all to $BCAST from $src" \
        "${PEER[@]}" expect "$T/wire$n.jsonl" --framed "REQ LOGIN alice" --count "$count" \
        --exact
    check "... none from anywhere else or to anywhere else" \
        "${PEER[@]}" expect "$T/wire$n.jsonl" --framed "REQ LOGIN alice" --src "$src" \
        --dst $BCAST --count "$count" --exact --settle 0
done <<<"1 $A1 2
2 $A2 2
3 $A3 1"

# --- peers on every network log in and chat ------------------------------------------
# from  peer's address  its listen file  alice's address there
while read -r host addr nick alice; do
    netns_exec "$host" "${PEER[@]}" send --to $BCAST "REQ LOGIN $nick" >/dev/null </dev/null
    check "alice answers $nick's REQ LOGIN once, ACK LOGIN alice from $alice to $addr:8123" \
        "${PEER[@]}" expect "$T/$nick.jsonl" --framed "ACK LOGIN alice" --src "$alice" \
        --dst "$addr" --exact
done <<<"3 $C carol $A2
4 $D dave $A3"

ALICE_LOG=$(tv_logfile alice)
BOB_LOG=$(tv_logfile bob)
# from  to  receiver's log  datagram  expected record
cases="2	$A1	$ALICE_LOG	REQ CHAT hi from br1	C<[bob]: hi from br1
3	$A2	$ALICE_LOG	REQ CHAT 안녕 from br2	C<[carol]: 안녕 from br2
4	$A3	$ALICE_LOG	REQ CHAT hi from br3	C<[dave]: hi from br3
1	$B	$BOB_LOG	REQ CHAT hi bob	C<[alice]: hi bob"
while IFS=$'\t' read -r from to log text want; do
    netns_exec "$from" "${PEER[@]}" send --to "$to" "$text" >/dev/null </dev/null
    check "'$text' from host $from to $to -> record '$want'" \
        "${PEER[@]}" logwait "$log" --text "$want"
done <<<"$cases"

# --- logout on exit -------------------------------------------------------------------
kill -TERM "$ALICE" 2>/dev/null
netns_wait_exit "$ALICE" 10 || check_fail "alice ends on SIGTERM within 10 s"
while read -r n src; do
    check "exactly one REQ LOGOUT alice on br$n, to $BCAST:8123 from $src" \
        "${PEER[@]}" expect "$T/wire$n.jsonl" --framed "REQ LOGOUT alice" --src "$src" \
        --dst $BCAST --dport 8123 --exact
    check "... and no other" \
        "${PEER[@]}" expect "$T/wire$n.jsonl" --framed "REQ LOGOUT alice" --exact --settle 0
done <<<"1 $A1
2 $A2
3 $A3"
for who in carol dave; do
    check "$who hears the logout once" \
        "${PEER[@]}" expect "$T/$who.jsonl" --framed "REQ LOGOUT alice" --exact --settle 0
done
netns_exec 1 "${PEER[@]}" send --to "$B" "REQ CHAT gone" >/dev/null </dev/null
check "after the logout bob logs a line from alice's address as from $UNKNOWN" \
    "${PEER[@]}" logwait "$BOB_LOG" --text "C<[$UNKNOWN]: gone"

kill -TERM "$BOB" 2>/dev/null
netns_wait_exit "$BOB" 10 || check_fail "bob ends on SIGTERM within 10 s"

check_finish || {
    tv_show_output alice
    tv_show_output bob
    exit 1
}

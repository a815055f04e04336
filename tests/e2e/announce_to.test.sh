#!/usr/bin/env bash
# Announcing to a second subnet with AnnounceTo, across a router:
#
#   subnet 1  10.216.1.0/24            subnet 2  10.216.2.0/24
#   host 1: tolvane "alice"  --br1--  host 4: router  --br2--  host 2: tolvane "bob"
#           AnnounceTo=10.216.2.255, 10.216.2.30               host 3: tolvane "carol"
#
# The router forwards unicasts and the directed broadcast 10.216.2.255 but, as
# every router does, not 255.255.255.255. Bridge namespace 0 joins each subnet
# (br1, br2); a sniffer on each bridge watches the wire.
#
# Checks that alice's announcements (start-up, the 30-second re-announcement)
# and her logout on exit go to 255.255.255.255 and then to each listed address
# with the same bytes; that bob and carol answer her and that all three then
# know each other (a datagram from the peer's address is logged under its
# nickname, an unknown sender as 무명); that the logout takes alice out of
# their tables; and, as the control, that alice without the list stays
# unknown beyond the router.
#
# Usage: announce_to.test.sh PATH-TO-tolvane   (needs root; 77 = skipped)
set -uo pipefail
E2E=$(cd "$(dirname "$0")" && pwd)
source "$E2E/lib/netns.sh"
source "$E2E/lib/tolvane.sh"
source "$E2E/lib/check.sh"
PEER=(python3 "$E2E/scripted_peer.py")

netns_require
tv_require_binary "${1-}"

NET1=10.216.1
NET2=10.216.2
A=$NET1.10
B=$NET2.20
C=$NET2.30
BCAST=255.255.255.255
DIRECTED=$NET2.255
ANNOUNCE_TO="$DIRECTED, $C"
UNKNOWN=무명

# --- topology -----------------------------------------------------------------
# netns_link I IFACE BRIDGE ADDRESS: interface IFACE of host I, a veth whose
# other end is a port of BRIDGE in the bridge namespace, with ADDRESS/24.
netns_link() {
    local br=${NETNS_NAMES[0]} port="p$1$2"
    ip -n "$br" link add "$port" type veth peer name "$2" netns "${NETNS_NAMES[$1]}"
    ip -n "$br" link set "$port" master "$3"
    ip -n "$br" link set "$port" up
    ip -n "${NETNS_NAMES[$1]}" addr add "$4/24" brd + dev "$2"
    ip -n "${NETNS_NAMES[$1]}" link set "$2" up
}

# Built like lib/netns.sh's segment, so that its cleanup and stale reaping apply:
# namespaces <prefix>br and <prefix>h1..h4, veths born inside the namespaces.
netns_routed_create() {
    local br ns i
    netns_reap_stale
    NETNS_PREFIX="tv$$r${RANDOM}"
    NETNS_TMP=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-e2e.XXXXXX")
    trap netns_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM

    br="${NETNS_PREFIX}br"
    NETNS_NAMES[0]=$br
    ip netns add "$br"
    ip -n "$br" link set lo up
    for i in 1 2; do
        ip -n "$br" link add "br$i" type bridge stp_state 0 forward_delay 0
        ip -n "$br" link set "br$i" up
    done
    for i in 1 2 3 4; do
        ns="${NETNS_PREFIX}h$i"
        NETNS_NAMES[i]=$ns
        ip netns add "$ns"
        ip -n "$ns" link set lo up
        ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 2>/dev/null || true
    done

    netns_link 1 eth0 br1 "$A"
    netns_link 2 eth0 br2 "$B"
    netns_link 3 eth0 br2 "$C"
    netns_link 4 eth1 br1 "$NET1.1"
    netns_link 4 eth2 br2 "$NET2.1"
    ip -n "${NETNS_NAMES[1]}" route add default via "$NET1.1"
    ip -n "${NETNS_NAMES[2]}" route add default via "$NET2.1"
    ip -n "${NETNS_NAMES[3]}" route add default via "$NET2.1"

    # A directed broadcast is forwarded only with bc_forwarding on for "all"
    # and for the interface it arrives on: eth1, the side of subnet 1.
    local router=${NETNS_NAMES[4]} key
    for key in net.ipv4.ip_forward net.ipv4.conf.all.bc_forwarding \
        net.ipv4.conf.eth1.bc_forwarding; do
        ip netns exec "$router" sysctl -qw "$key=1"
    done
    netns_log "created ${NETNS_PREFIX}br and hosts h1..h4: $NET1.0/24 - router - $NET2.0/24" \
        "(tmp $NETNS_TMP)"
}

netns_routed_create
T=$NETNS_TMP

fatal() {
    check_fail "$1"
    for who in alice alice2 bob carol; do [ -d "$(tv_dir $who)" ] && tv_show_output $who; done
    check_finish
    exit 1
}

# sniff NAME BRIDGE: a sniffer on BRIDGE recording into $T/NAME.jsonl.
sniff() {
    netns_bg 0 "$T/$1" "${PEER[@]}" sniff --iface "$2" --out "$T/$1.jsonl"
    "${PEER[@]}" ready "$T/$1.jsonl" || fatal "sniffer $1 on $2 starts"
}

# destinations FILE SRC TEXT: the destination addresses, in the order seen, of
# the datagrams from SRC that are exactly TEXT framed.
destinations() {
    python3 - "$E2E" "$@" <<'EOF'
import json, sys
sys.path.insert(0, sys.argv[1])
import scripted_peer
path, src, text = sys.argv[2:5]
want = scripted_peer.frame(text).hex()
print(" ".join(r["dst"] for r in scripted_peer.read_records(path)
               if r["src"] == src and r["hex"] == want))
EOF
}

# say NS TO TEXT: send datagram TEXT from host NS's own address to TO.
say() { netns_exec "$1" "${PEER[@]}" send --to "$2" "$3" >/dev/null </dev/null; }

sniff wire1 br1
sniff wire2 br2

# bob and carol first, so that both listen when alice announces herself.
tv_prepare bob bob
tv_start bob 2
BOB=$NETNS_PID
tv_prepare carol carol
tv_start carol 3
CAROL=$NETNS_PID
netns_wait_udp_bound 2 8123 10 || fatal "bob binds UDP 8123"
netns_wait_udp_bound 3 8123 10 || fatal "carol binds UDP 8123"

tv_prepare alice alice
printf 'AnnounceTo=%s\n' "$ANNOUNCE_TO" >>"$(tv_dir alice)/config/Tolvane/Tolvane.conf"
tv_start alice 1
ALICE=$NETNS_PID
STARTED=$SECONDS
netns_wait_udp_bound 1 8123 10 || fatal "alice binds UDP 8123"

# --- the start-up announcement -------------------------------------------------
LIST_ORDER="$BCAST $DIRECTED $C"
check "alice's start-up REQ LOGIN alice reaches the last listed address $C" \
    "${PEER[@]}" expect "$T/wire1.jsonl" --framed "REQ LOGIN alice" --src "$A" --dst "$C" \
    --dport 8123 --sport-not 8123
sleep 1
check_eq "alice announces to $BCAST, then each listed address in turn, the same bytes" \
    "$LIST_ORDER" "$(destinations "$T/wire1.jsonl" "$A" "REQ LOGIN alice")"
check "the directed broadcast crosses the router once, to port 8123" \
    "${PEER[@]}" expect "$T/wire2.jsonl" --framed "REQ LOGIN alice" --src "$A" --dst "$DIRECTED" \
    --dport 8123 --exact --settle 0
check "the broadcast to $BCAST stays in subnet 1 (the list is what reaches subnet 2)" \
    "${PEER[@]}" expect "$T/wire2.jsonl" --src "$A" --dst "$BCAST" --count 0 --exact --settle 0

# carol hears alice twice (directed broadcast and her own address): two answers.
while read -r nick addr count; do
    check "$nick answers alice with ACK LOGIN $nick to $A:8123 (x$count)" \
        "${PEER[@]}" expect "$T/wire1.jsonl" --framed "ACK LOGIN $nick" --src "$addr" --dst "$A" \
        --dport 8123 --count "$count" --exact --settle 0.5
done <<<"bob $B 1
carol $C 2"

# --- everybody knows everybody ----------------------------------------------------
# A datagram from a peer's own address is logged under the nickname that the
# receiver's table holds for that address.
BOB_LOG=$(tv_logfile bob)
CAROL_LOG=$(tv_logfile carol)
ALICE_LOG=$(tv_logfile alice)
# from  to  receiver's log  datagram                             expected record
cases="1	$B	$BOB_LOG	REQ CHAT hi bob	C<[alice]: hi bob
1	$C	$CAROL_LOG	REQ CHAT hi carol	C<[alice]: hi carol
1	$B	$BOB_LOG	REQ MEMO 000000000005 hello	M<[alice]: hello
2	$A	$ALICE_LOG	REQ CHAT hi alice	C<[bob]: hi alice
2	$A	$ALICE_LOG	REQ MEMO 000000000005 hello	M<[bob]: hello
3	$A	$ALICE_LOG	REQ CHAT carol here	C<[carol]: carol here
2	$C	$CAROL_LOG	REQ CHAT bob to carol	C<[bob]: bob to carol"
while IFS=$'\t' read -r from to log text want; do
    say "$from" "$to" "$text"
    check "'$text' from host $from to $to -> record '$want'" \
        "${PEER[@]}" logwait "$log" --text "$want"
done <<<"$cases"

# --- the re-announcement ------------------------------------------------------------
# alice hears her own broadcast and announces again after 30 s, with the list.
wait_s=$((STARTED + 38 - SECONDS))
[ "$wait_s" -lt 1 ] && wait_s=1
check "alice re-announces about 30 s after start, again to the last listed address" \
    "${PEER[@]}" expect "$T/wire1.jsonl" --framed "REQ LOGIN alice" --src "$A" --dst "$C" \
    --count 2 --timeout "$wait_s"
sleep 1
# (Slow failures above may have let a third announcement in: two are compared.)
check_eq "the re-announcement goes to the same destinations in the same order" \
    "$LIST_ORDER $LIST_ORDER" \
    "$(destinations "$T/wire1.jsonl" "$A" "REQ LOGIN alice" | cut -d' ' -f1-6)"
check "bob answers the re-announcement from across the router" \
    "${PEER[@]}" expect "$T/wire1.jsonl" --framed "ACK LOGIN bob" --src "$B" --dst "$A" \
    --dport 8123 --count 2

# --- logout on exit ---------------------------------------------------------------------
kill -TERM "$ALICE" 2>/dev/null
netns_wait_exit "$ALICE" 10 || check_fail "alice ends on SIGTERM within 10 s"
check "alice's REQ LOGOUT alice reaches the last listed address" \
    "${PEER[@]}" expect "$T/wire1.jsonl" --framed "REQ LOGOUT alice" --src "$A" --dst "$C" \
    --dport 8123
check_eq "the logout goes to $BCAST, then each listed address, the same bytes" \
    "$LIST_ORDER" "$(destinations "$T/wire1.jsonl" "$A" "REQ LOGOUT alice")"
check "the logout crosses the router as the directed broadcast" \
    "${PEER[@]}" expect "$T/wire2.jsonl" --framed "REQ LOGOUT alice" --src "$A" \
    --dst "$DIRECTED" --dport 8123 --exact --settle 0
while IFS=$'\t' read -r to log text; do
    say 1 "$to" "$text"
    check "after the logout '$text' from alice's address is logged as from $UNKNOWN" \
        "${PEER[@]}" logwait "$log" --text "C<[$UNKNOWN]: ${text#REQ CHAT }"
done <<<"$B	$BOB_LOG	REQ CHAT gone bob
$C	$CAROL_LOG	REQ CHAT gone carol"

# --- control: alice without the list ---------------------------------------------
# Fresh sniffers, so that only this run's datagrams are counted.
sniff ctrl1 br1
sniff ctrl2 br2
tv_prepare alice2 alice
tv_start alice2 1
ALICE2=$NETNS_PID
netns_wait_udp_bound 1 8123 10 || fatal "alice without the list binds UDP 8123"
check "without the list alice announces to $BCAST only" \
    "${PEER[@]}" expect "$T/ctrl1.jsonl" --src "$A" --dport 8123 --count 1 --exact --settle 2
check_eq "... and that announcement is REQ LOGIN alice" \
    "$BCAST" "$(destinations "$T/ctrl1.jsonl" "$A" "REQ LOGIN alice")"
check "nothing from alice reaches subnet 2" \
    "${PEER[@]}" expect "$T/ctrl2.jsonl" --src "$A" --count 0 --exact --settle 0
check "nobody answers her" \
    "${PEER[@]}" expect "$T/ctrl1.jsonl" --dst "$A" --count 0 --exact --settle 0
# from  to  receiver's log  datagram
cases="1	$B	$BOB_LOG	REQ CHAT no list bob
1	$C	$CAROL_LOG	REQ CHAT no list carol
2	$A	$(tv_logfile alice2)	REQ CHAT no list alice"
while IFS=$'\t' read -r from to log text; do
    say "$from" "$to" "$text"
    check "without the list '$text' from host $from is logged as from $UNKNOWN" \
        "${PEER[@]}" logwait "$log" --text "C<[$UNKNOWN]: ${text#REQ CHAT }"
done <<<"$cases"

for pid in $ALICE2 $BOB $CAROL; do
    kill -TERM "$pid" 2>/dev/null
    netns_wait_exit "$pid" 10 || check_fail "process $pid ends on SIGTERM within 10 s"
done

check_finish || {
    for who in alice alice2 bob carol; do tv_show_output $who; done
    exit 1
}

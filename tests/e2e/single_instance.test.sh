#!/usr/bin/env bash
# One copy per logon session: a copy started while another holds the lock on
# $XDG_RUNTIME_DIR/EVENT_TOLVANE ends at once with code 0, before it opens a
# socket or writes its log, and the running copy is untouched. The lock goes
# with the process that held it.
#
# Usage: single_instance.test.sh PATH-TO-tolvane   (needs root; 77 = skipped)
set -uo pipefail
E2E=$(cd "$(dirname "$0")" && pwd)
source "$E2E/lib/netns.sh"
source "$E2E/lib/tolvane.sh"
source "$E2E/lib/check.sh"
PEER=(python3 "$E2E/scripted_peer.py")

netns_require
tv_require_binary "${1-}"
netns_create 2
T=$NETNS_TMP

# The sniffer on the bridge sees every datagram of either host.
netns_bg 0 "$T/sniff" "${PEER[@]}" sniff --iface br0 --out "$T/sniff.jsonl"
"${PEER[@]}" ready "$T/sniff.jsonl" || { echo "sniffer did not start"; cat "$T/sniff.err"; exit 1; }

tv_prepare first alice
tv_start first 1
FIRST=$NETNS_PID
if ! netns_wait_udp_bound 1 8123 10; then
    check_fail "first copy binds UDP 8123"
    tv_show_output first
    check_finish
    exit 1
fi
check_pass "first copy binds UDP 8123"
check "first copy announces itself" \
    "${PEER[@]}" expect "$T/sniff.jsonl" --framed "REQ LOGIN alice" --src "$(netns_addr 1)"
SHARED_RUNTIME=$(tv_dir first)/runtime

# A second copy must give way to whoever holds the lock: another copy in the
# same namespace, another copy on another host of the same session (the lock
# is a file, not a port), or any other process holding the flock.
mkdir -p "$(tv_dir holder_rt)" && chmod 700 "$(tv_dir holder_rt)"
netns_bg 2 "$T/holder" flock "$(tv_dir holder_rt)/EVENT_TOLVANE" sleep 300
HOLDER=$NETNS_PID
for _ in $(seq 50); do
    flock -n "$(tv_dir holder_rt)/EVENT_TOLVANE" true 2>/dev/null || break
    sleep 0.1
done

# name        namespace  runtime dir whose lock is held
cases="second_same  1 $SHARED_RUNTIME
second_other 2 $SHARED_RUNTIME
foreign_lock 2 $(tv_dir holder_rt)"

while read -r name ns runtime; do
    tv_prepare "$name" "mallory_$name"
    tv_start "$name" "$ns" "$runtime"
    if ! netns_wait_exit "$NETNS_PID" 5; then
        check_fail "$name: ends by itself within 5 s"
        kill "$NETNS_PID" 2>/dev/null
        continue
    fi
    check_eq "$name: ends at once with code 0" 0 "$NETNS_RC"
    check "$name: writes no LOG.TXT" test ! -e "$(tv_logfile "$name")"
    # Its stored nickname would be broadcast by a copy that got as far as its
    # sockets; give a late datagram a moment to show.
    sleep 0.5
    check "$name: sends nothing" \
        "${PEER[@]}" expect "$T/sniff.jsonl" --prefix "REQ LOGIN mallory" --count 0 --exact \
        --settle 0
done <<<"$cases"

check "first copy still runs" kill -0 "$FIRST"
check "first copy still holds UDP 8123" netns_wait_udp_bound 1 8123 0
check "foreign lock holder still runs" kill -0 "$HOLDER"
check "no datagram from host 2 at all" \
    "${PEER[@]}" expect "$T/sniff.jsonl" --src "$(netns_addr 2)" --count 0 --exact --settle 0

# SIGTERM ends the first copy; its lock goes with it, so a new copy in the
# same session starts normally.
kill -TERM "$FIRST"
if netns_wait_exit "$FIRST" 10; then
    check_pass "first copy ends on SIGTERM (code $NETNS_RC)"
else
    check_fail "first copy ends on SIGTERM within 10 s"
fi
tv_prepare after alice
tv_start after 1 "$SHARED_RUNTIME"
AFTER=$NETNS_PID
check "a copy started after the first ended runs and binds UDP 8123" \
    netns_wait_udp_bound 1 8123 10
check "and it announces itself" "${PEER[@]}" expect "$T/sniff.jsonl" \
    --framed "REQ LOGIN alice" --src "$(netns_addr 1)" --count 2
kill -TERM "$AFTER" 2>/dev/null
netns_wait_exit "$AFTER" 10 || true

check_finish || { tv_show_output first; exit 1; }

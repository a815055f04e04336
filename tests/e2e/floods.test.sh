#!/usr/bin/env bash
# Floods from the network, which anybody on the segment can send:
#
#   host 1: tolvane "dave"
#   host 2: flooder.py, scripted_peer.py, scripted_sender.py; for the second
#           part also 10,000 extra addresses on its eth0
#
# 1. 200,000 datagrams of mixed garbage and valid lines at full speed.
# 2. 10,000 source addresses announcing themselves with ACK LOGIN, then REQ
#    LOGIN from a few hundred of them.
# 3. 520 idle connections to TCP 8124 within a second or two (beyond the
#    limit of 512 open ones), beside a few that send one byte every 9 seconds.
# 4. 4,000 memos of 65,000 bytes, more than the 20 windows that open: the rest
#    wait in a queue.
#
# After each: the program still answers (a chat line afterwards is logged, a
# transfer afterwards arrives), its memory and threads stay bounded, LOG.TXT
# stays well formed. The figures (peak VmRSS, threads, how long the backlog
# took, how soon the chat line was logged) are printed as they are measured;
# only generous bounds fail a check.
#
# Usage: floods.test.sh PATH-TO-tolvane   (needs root; 77 = skipped)
set -uo pipefail
E2E=$(cd "$(dirname "$0")" && pwd)
source "$E2E/lib/netns.sh"
source "$E2E/lib/tolvane.sh"
source "$E2E/lib/check.sh"
source "$E2E/lib/report.sh"
FLOODER=(python3 "$E2E/flooder.py")
PEER=(python3 "$E2E/scripted_peer.py")
SENDER=(python3 "$E2E/scripted_sender.py")

netns_require
tv_require_binary "${1-}"
netns_create 2
T=$NETNS_TMP
A1=$(netns_addr 1)
A2=$(netns_addr 2)
LOG=""
RSS_LIMIT_KIB=$((300 * 1024)) # far above anything a sound program needs here
THREAD_GROWTH_LIMIT=10
QUEUE_GROWTH_LIMIT_KIB=$((100 * 1024))
RESPONSE_S=5 # how soon a chat line after a flood must be logged
# A sanitizer build counts shadow memory and the allocator's quarantine in
# VmRSS, and runs several times slower: the backlog of 10,000 announcements
# alone took more than 5 s to work through under AddressSanitizer.
if [ -n "${TOLVANE_SANITIZE:-}" ]; then
    RSS_LIMIT_KIB=$((2048 * 1024))
    QUEUE_GROWTH_LIMIT_KIB=$((1024 * 1024))
    RESPONSE_S=60
fi

fatal() {
    check_fail "$1"
    tv_show_output dave
    check_finish
    exit 1
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# responsive WHAT FROM TEXT WANT: send "REQ CHAT TEXT" from address FROM on
# host 2; the record WANT must follow within RESPONSE_S seconds. How soon it
# came is printed.
responsive() {
    local what=$1
    shift
    check "$what" netns_exec 2 "${FLOODER[@]}" chat --to "$A1" --bind "$1" --text "$2" \
        --log "$LOG" --want "$3" --timeout "$RESPONSE_S" --out "$T/chat.json"
    figure "the chat line was logged $(jfield "$T/chat.json" logged_ms) ms after it was sent"
}

# udp_counters: what the kernel of host 1 counted for UDP so far: datagrams
# the program read, and those dropped because its socket was full.
udp_counters() {
    netns_exec 1 awk '/^Udp:/ && n++ {print "read " $2 ", dropped for a full buffer " $6}' \
        /proc/net/snmp
}

# drained: the program has read every datagram that waits for it (its
# socket's receive queue is empty) and LOG.TXT has been at rest for 1 s.
drained() {
    local deadline=$((SECONDS + 60))
    while [ "$SECONDS" -le "$deadline" ]; do
        [ "$(netns_exec 1 ss -ulnH "sport = :8123" | awk '{print $2; exit}')" = 0 ] && break
        sleep 0.1
    done
    tv_log_settle dave 1 $((deadline - SECONDS))
}

# bounded_rss SAMPLES: the peak of the samples stays below the limit.
bounded_rss() {
    local peak
    peak=$(tv_sample_max "$1" 1)
    [ "$peak" -lt "$RSS_LIMIT_KIB" ] || { echo "peak VmRSS $peak KiB"; return 1; }
}

# A second address on host 2 that never logs in: its chat lines are logged
# under the name for strangers, whatever the floods did to the peer table.
QUIET=10.213.${NETNS_K}.102
ip -n "$(netns_name 2)" addr add "$QUIET/24" dev eth0

tv_prepare dave dave
tv_start dave 1
DAVE=$NETNS_PID
LOG=$(tv_logfile dave)
netns_wait_udp_bound 1 8123 10 || fatal "dave binds UDP 8123"
tv_wait_transfer_port 1 10 || fatal "dave listens on TCP 8124"
sleep 1 # the start-up settles (windows, the first announcement)
figure "at start: VmRSS $(tv_status_kib "$DAVE" VmRSS) KiB, $(tv_task_count "$DAVE") threads"

# --- 1. 200,000 datagrams of every kind --------------------------------------
tv_sample "$DAVE" "$T/udp.samples"
netns_exec 2 "${FLOODER[@]}" udp --to "$A1" --count 200000 --seed "$RANDOM" >"$T/udp.json" ||
    fatal "the flooder runs"
flood_end=$(now_ms)
figure "flood: $(cat "$T/udp.json")"
drained || check_fail "dave reads the flood's backlog within 60 s"
figure "backlog read and LOG.TXT at rest $(($(now_ms) - flood_end - 1000)) ms after the" \
    "flood's last datagram; UDP: $(udp_counters)"
responsive "after the flood: a chat line is logged again (within $RESPONSE_S s of sending it)" \
    "$QUIET" "flood over?" "C<[무명]: flood over?"
tv_sample_stop
figure "VmRSS: peak $(tv_sample_max "$T/udp.samples" 1) KiB during the flood," \
    "$(tv_status_kib "$DAVE" VmRSS) KiB after it;" \
    "threads at most $(tv_sample_max "$T/udp.samples" 2)"
check "the flood: VmRSS stays below $((RSS_LIMIT_KIB / 1024)) MB" bounded_rss "$T/udp.samples"
check "the flood: LOG.TXT is well formed (it may have wrapped around)" \
    "${FLOODER[@]}" logring "$LOG"
figure "LOG.TXT: $("${FLOODER[@]}" logring "$LOG" 2>/dev/null)"
check "dave survives the flood" kill -0 "$DAVE"

netns_bg 2 "$T/heard" "${PEER[@]}" listen --out "$T/heard.jsonl"
"${PEER[@]}" ready "$T/heard.jsonl" || fatal "a listener on host 2 starts"
netns_exec 2 "${PEER[@]}" send --to "$A1" --bind "$A2" "REQ LOGIN erin" >/dev/null
check "after the flood: a REQ LOGIN is answered with ACK LOGIN dave" \
    "${PEER[@]}" expect "$T/heard.jsonl" --framed "ACK LOGIN dave" --src "$A1" --dst "$A2"
responsive "after the flood: erin's chat line is logged under her name" \
    "$A2" "hello after the flood" "C<[erin]: hello after the flood"

# --- 2. 10,000 source addresses ----------------------------------------------
ADDRESSES=10000
LOGINS=300
FIRST=10.99.0.1
"${FLOODER[@]}" addresses --first $FIRST --count $ADDRESSES >"$T/addresses"
start=$(now_ms)
sed 's|.*|address add &/32 dev eth0|' "$T/addresses" | ip -n "$(netns_name 2)" -batch - ||
    fatal "host 2 takes $ADDRESSES addresses"
figure "$ADDRESSES addresses added to host 2 in $(($(now_ms) - start)) ms"
mapfile -t ADDR <"$T/addresses"

tv_sample "$DAVE" "$T/acks.samples"
udp_before=$(udp_counters)
# At a pace the socket's buffer absorbs (faster, the kernel drops some, and
# the peers to look for afterwards may be among them).
netns_exec 2 "${FLOODER[@]}" announce --to "$A1" --first $FIRST --count $ADDRESSES --rate 4000 \
    --text "ACK LOGIN nick%04d" >"$T/acks.json" || fatal "the announcer runs"
figure "ACK LOGIN from $ADDRESSES addresses: $(cat "$T/acks.json")"
check "every ACK LOGIN was sent" report_true "$T/acks.json" "sent == $ADDRESSES"
# The last announcement is the last in the backlog: once its chat line is
# logged, all 10,000 have been taken in.
last=$((ADDRESSES - 1))
responsive "after $ADDRESSES announcements: a chat line from the last one is logged as nick$last" \
    "${ADDR[$last]}" "last in line" "C<[nick$last]: last in line"
responsive "and one from the first of them as nick0000" \
    "${ADDR[0]}" "first in line" "C<[nick0000]: first in line"
responsive "a chat line from a stranger is still logged as one" \
    "$QUIET" "still a stranger" "C<[무명]: still a stranger"
figure "UDP before: $udp_before; after: $(udp_counters)"

# REQ LOGIN is answered: each answer costs the program a neighbour entry, so
# a few hundred.
netns_exec 2 "${FLOODER[@]}" announce --to "$A1" --first $FIRST --count $LOGINS \
    --text "REQ LOGIN req%04d" >"$T/logins.json" || fatal "the announcer runs"
check "REQ LOGIN from $LOGINS of those addresses: each answered with ACK LOGIN dave" \
    "${PEER[@]}" expect "$T/heard.jsonl" --framed "ACK LOGIN dave" --src "$A1" \
    --count $((LOGINS + 1)) --exact --timeout 20
wrong_dst=$(python3 - "$T/heard.jsonl" "$T/addresses" $LOGINS "$A2" 2>"$T/answers" <<'EOF'
import json, sys
heard, addresses, logins, own = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
want = set(open(addresses).read().split()[:logins]) | {own}
acks = [json.loads(l) for l in open(heard) if '"ACK LOGIN' in l]
print(sorted({r["dst"] for r in acks} ^ want))
batch = [r["t"] for r in acks if r["dst"] != own]
print("%d answers heard over %.0f ms" % (len(batch), 1000 * (max(batch) - min(batch))),
      file=sys.stderr)
EOF
)
figure "$LOGINS REQ LOGIN sent in $(jfield "$T/logins.json" seconds) s; $(cat "$T/answers")"
check_eq "the answers went to exactly those $LOGINS addresses (and erin's)" "[]" "$wrong_dst"
responsive "the peer table: a chat line from one of them is logged under its new name" \
    "${ADDR[7]}" "renamed" "C<[req0007]: renamed"
tv_sample_stop
figure "VmRSS: peak $(tv_sample_max "$T/acks.samples" 1) KiB while $ADDRESSES peers came in," \
    "$(tv_status_kib "$DAVE" VmRSS) KiB after"
check "10,000 peers: VmRSS stays below $((RSS_LIMIT_KIB / 1024)) MB" bounded_rss "$T/acks.samples"

# --- 3. idle and slow connections to TCP 8124 --------------------------------
IDLE=520
DRIP=4
threads_before=$(tv_task_count "$DAVE")
fds_before=$(tv_fd_count "$DAVE")
tv_sample "$DAVE" "$T/tcp.samples"
# The idle ones in waves of 25 within a second or two: the listening socket's
# backlog (50) would otherwise leave some of them in the kernel, where the
# program never sees them.
netns_exec 2 "${FLOODER[@]}" tcp-idle --to "$A1" --idle $IDLE --wave 25 --drip $DRIP \
    --drip-every 9 --drip-for 25 --wait 45 >"$T/tcp.json" || fatal "the connection flooder runs"
tv_sample_stop
threads_after=$(tv_task_count "$DAVE")
threads_max=$(tv_sample_max "$T/tcp.samples" 2)
fds_after=$(tv_fd_count "$DAVE")
figure "idle connections: $(jfield "$T/tcp.json" idle)"
figure "threads: $threads_before before, at most $threads_max during, $threads_after after;" \
    "VmRSS peak $(tv_sample_max "$T/tcp.samples" 1) KiB"
check "threads grow by at most $THREAD_GROWTH_LIMIT under $((IDLE + DRIP)) connections" \
    test "$threads_max" -le $((threads_before + THREAD_GROWTH_LIMIT))
figure "file descriptors: $fds_before before, $fds_after once all connections were closed"
check "no file descriptor is left behind by the connections" \
    test "$fds_after" -le $((fds_before + 2))
check "connections: VmRSS stays below $((RSS_LIMIT_KIB / 1024)) MB" bounded_rss "$T/tcp.samples"
check "every idle connection is closed by the receiver" \
    report_true "$T/tcp.json" 'idle["never_closed"] == 0 and idle["count"] == '$IDLE
# With the slow ones open, 512 - $DRIP idle ones fit; the rest are refused.
check "the $((IDLE + DRIP - 512)) idle connections beyond the limit of 512 are refused at once" \
    report_true "$T/tcp.json" 'idle["closed_within_2s"] == '$((IDLE + DRIP - 512))
check "the others are closed for silence after 9..15 s" \
    report_true "$T/tcp.json" \
    'idle["closed_within_2s"] + idle["closed_9_to_15s"] == '$IDLE
# One byte every 9 s is no silence of 10 s: those stay open as long as they
# drip, and are closed once the sender has ended its side.
for i in $(seq 0 $((DRIP - 1))); do
    figure "slow connection $i: $(jfield "$T/tcp.json" "drip['connections'][$i]")"
done
check "the slow connections stay open while they drip (25 s) and are closed after" \
    report_true "$T/tcp.json" \
    'all(c["how"] in ("eof", "reset") and 24 <= c["open_s"] <= 30 for c in drip["connections"])'

head -c 300000 /dev/urandom >"$T/after.bin"
netns_exec 2 "${SENDER[@]}" send --to "$A1" --file "$T/after.bin" >"$T/after.json" </dev/null
check "after the connection flood a transfer arrives byte for byte" \
    cmp "$T/after.bin" "$(tv_down dave)/after.bin"
responsive "and a chat line is logged" "$QUIET" "all done" "C<[무명]: all done"

# --- 4. long memos beyond the 20 windows ---------------------------------------
# Memos beyond the 20 windows wait in a queue; here 65,000-byte ones, paced
# so that the program reads them all. The queue must not hold the program's
# memory hostage to whoever sends the most.
LONG_MEMOS=4000
netns_exec 2 "${FLOODER[@]}" udp --to "$A1" --only memo --count 20 >/dev/null
drained
rss_before=$(tv_status_kib "$DAVE" VmRSS)
read_before=$(udp_counters | awk '{print $2 + 0}')
tv_sample "$DAVE" "$T/memos.samples"
netns_exec 2 "${FLOODER[@]}" udp --to "$A1" --only long_memo --count $LONG_MEMOS --rate 400 \
    >"$T/memos.json" || fatal "the flooder runs"
drained || check_fail "dave reads the long memos within 60 s"
tv_sample_stop
read=$(($(udp_counters | awk '{print $2 + 0}') - read_before))
peak=$(tv_sample_max "$T/memos.samples" 1)
figure "$LONG_MEMOS long memos ($(jfield "$T/memos.json" bytes) bytes), $read read by dave;" \
    "VmRSS $rss_before KiB before, peak $peak KiB:" \
    "$(((peak - rss_before) / (read > 0 ? read : 1))) KiB more per memo read"
check "$LONG_MEMOS long memos: VmRSS stays below $((RSS_LIMIT_KIB / 1024)) MB" \
    bounded_rss "$T/memos.samples"
# The program reads what it can take of them (some 2,500 on a small machine);
# a queue that keeps each one whole needs some 170 MB more for that, a queue
# bounded in size next to nothing.
check "$LONG_MEMOS long memos: VmRSS grows by less than $((QUEUE_GROWTH_LIMIT_KIB / 1024)) MB" \
    test $((peak - rss_before)) -lt $QUEUE_GROWTH_LIMIT_KIB
responsive "after the long memos: a chat line is logged" \
    "$QUIET" "memos over" "C<[무명]: memos over"

check "dave is still running" kill -0 "$DAVE"
kill -TERM "$DAVE" 2>/dev/null
netns_wait_exit "$DAVE" 10 || check_fail "dave ends on SIGTERM within 10 s"
check "LOG.TXT is well formed at the end" "${FLOODER[@]}" logring "$LOG"

check_finish || { tv_show_output dave; exit 1; }

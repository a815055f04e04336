#!/usr/bin/env bash
# Receiving memo transfers on TCP 8124, fed by a scripted sender that builds
# the streams byte by byte, well-formed or broken on purpose:
#
#   host 1: tolvane "carol" (files land in its DOWN folder)
#   host 2: scripted_sender.py, and scripted_peer.py for one chat line
#
# Checks that a memo and files arrive byte for byte under the right names
# (Korean included), that a name already taken is numbered, that received
# names cannot leave DOWN, what a cut or silent connection leaves behind,
# that refused headers are closed at once without files or memory growth,
# that a silent connection holds up no other and 50 at once all arrive, and
# that the chat side still works afterwards.
#
# Usage: transfer_receive.test.sh PATH-TO-tolvane   (needs root; 77 = skipped)
set -uo pipefail
E2E=$(cd "$(dirname "$0")" && pwd)
source "$E2E/lib/netns.sh"
source "$E2E/lib/tolvane.sh"
source "$E2E/lib/check.sh"
source "$E2E/lib/report.sh"
SENDER=(python3 "$E2E/scripted_sender.py")
PEER=(python3 "$E2E/scripted_peer.py")

netns_require
tv_require_binary "${1-}"
netns_create 2
T=$NETNS_TMP
A1=$(netns_addr 1)
SRC=$T/src
mkdir -p "$SRC"

fatal() {
    check_fail "$1"
    tv_show_output carol
    check_finish
    exit 1
}

# send OUT ARGS...: one stream from host 2 to carol; the sender's JSON
# report goes to OUT.
send() {
    local out=$1
    shift
    netns_exec 2 "${SENDER[@]}" send --to "$A1" "$@" >"$out" </dev/null
}

# same_bytes EXPECTED ACTUAL: files identical (both must exist).
same_bytes() {
    [ -f "$2" ] || { echo "missing: $2 (DOWN holds: $(ls "$DOWN" 2>/dev/null | tr '\n' '|'))"; return 1; }
    cmp "$1" "$2"
}

# layout ARGS...: the block list of a stream, without sending it.
layout() { "${SENDER[@]}" layout "$@"; }

# vm_kib PID FIELD: VmRSS or VmHWM of a process in KiB.
vm_kib() { awk -v f="$2:" '$1 == f {print $2}' "/proc/$1/status"; }

tv_prepare carol carol
tv_start carol 1
CAROL=$NETNS_PID
tv_wait_transfer_port 1 10 || fatal "carol listens on TCP 8124"
DOWN=$(tv_down carol)

# --- a memo and two files ------------------------------------------------------
KOREAN="회의 자료 요약.txt"
printf '첫 줄입니다\r\n둘째 줄: 한글과 ASCII 섞음\r\n' >"$SRC/$KOREAN"
head -c 24576 /dev/urandom >"$SRC/blocks.bin" # three 8 KiB blocks: buffer edges
send "$T/first.json" --memo $'안녕하세요,\n파일 두 개 보냅니다.' \
    --file "$SRC/$KOREAN" --file "$SRC/blocks.bin"
check "memo + two files: the receiver takes the stream and closes" \
    report_true "$T/first.json" 'peer_closed and sent == stream'
check "the file with a Korean name arrives byte for byte as '$KOREAN'" \
    same_bytes "$SRC/$KOREAN" "$DOWN/$KOREAN"
check "the 3*8192-byte file arrives byte for byte as blocks.bin" \
    same_bytes "$SRC/blocks.bin" "$DOWN/blocks.bin"
check_eq "DOWN holds just the two files (the memo is no file)" 2 "$(ls -A "$DOWN" | wc -l)"

# --- a name already taken gets the next number ---------------------------------
head -c 3000 /dev/urandom >"$SRC/second"
head -c 4000 /dev/urandom >"$SRC/third"
send "$T/again1.json" --file "$SRC/second=blocks.bin"
send "$T/again2.json" --file "$SRC/third=blocks.bin" --file "$SRC/second=$KOREAN"
check "the same name again is stored as 'blocks (0).bin'" \
    same_bytes "$SRC/second" "$DOWN/blocks (0).bin"
check "and a third time as 'blocks (1).bin'" \
    same_bytes "$SRC/third" "$DOWN/blocks (1).bin"
check "a taken Korean name is numbered before its extension" \
    same_bytes "$SRC/second" "$DOWN/회의 자료 요약 (0).txt"
check "the first blocks.bin is not overwritten" same_bytes "$SRC/blocks.bin" "$DOWN/blocks.bin"

# --- received names cannot leave DOWN ------------------------------------------
# received name           stored as
names='..\..\evil.txt	evil.txt
../../x	x
C:\Windows\win.ini	win.ini
C:drive-relative.txt	drive-relative.txt
/etc/passwd-tolvane	passwd-tolvane'
parts=()
n=0
while IFS=$'\t' read -r received stored; do
    n=$((n + 1))
    printf 'content %d for %s\n' "$n" "$received" >"$SRC/path$n"
    parts+=(--file "$SRC/path$n=$received")
done <<<"$names"
send "$T/paths.json" "${parts[@]}"
n=0
while IFS=$'\t' read -r received stored; do
    n=$((n + 1))
    check "received name '$received' lands as DOWN/$stored" \
        same_bytes "$SRC/path$n" "$DOWN/$stored"
done <<<"$names"
# Anywhere in the test's tree (the copy's folders and their parents), and
# in the program's working folder and /etc.
escaped=(\( -name evil.txt -o -name x -o -name win.ini -o -name drive-relative.txt
    -o -name passwd-tolvane \))
outside=$(
    find "$T" "${escaped[@]}" -not -path "$DOWN/*"
    find "$PWD" /etc -maxdepth 1 "${escaped[@]}"
)
check_eq "no file of those names outside DOWN" "" "$outside"

# --- a stream cut inside the second of three files -------------------------------
head -c 5000 /dev/urandom >"$SRC/cut1.bin"
head -c 20000 /dev/urandom >"$SRC/cut2.bin"
head -c 3000 /dev/urandom >"$SRC/cut3.bin"
cut_parts=(--file "$SRC/cut1.bin" --file "$SRC/cut2.bin" --file "$SRC/cut3.bin")
cut_at=$(layout "${cut_parts[@]}" | jfield /dev/stdin 'blocks[1]["content_start"] + 7777')
send "$T/cut.json" "${cut_parts[@]}" --cut-after "$cut_at"
check "cut stream: the receiver closes once the sender has" report_true "$T/cut.json" peer_closed
check "cut stream: the first file is complete" same_bytes "$SRC/cut1.bin" "$DOWN/cut1.bin"
check "cut stream: the second file holds exactly the 7777 bytes sent" \
    prefix_of 7777 "$SRC/cut2.bin" "$DOWN/cut2.bin"
check "cut stream: the third file never started" test ! -e "$DOWN/cut3.bin"

# --- refused headers ------------------------------------------------------------
# Each header, with some bytes after it, on a connection the sender keeps
# open: the receiver itself must close it, at once, and create nothing. The
# 32 MiB after the 2^40 claim would show in the receiver's memory if it
# collected them as a memo text.
#  what                                   KIND,COUNT,INDEX,TOTAL,BLOCK,NAMEBYTES  junk
refused='Kind 3	3,1,1,1000,1000,8	968
memo block claiming 2^40 bytes	1,0,0,1099511627776,1099511627776,0	33554432
memo block shorter than its header	1,0,0,16,16,0	64
memo whose TotalBytes differs from BlockBytes	1,0,0,1000,40,0	8
file block with a negative length	2,1,1,-1,-1,4	64
file block shorter than header + name	2,1,1,40,40,20	64
file block with a 1000-byte name	2,1,1,2000,2000,1000	1968'
listing_before=$(ls -A "$DOWN")
rss_before=$(vm_kib "$CAROL" VmRSS)
i=0
while IFS=$'\t' read -r what fields junk; do
    i=$((i + 1))
    send "$T/refused$i.json" --raw-header "$fields" --junk "$junk" --stall 5
    check "refused header ($what): closed by the receiver within 2 s" \
        report_true "$T/refused$i.json" 'peer_closed and closed_after < 2'
done <<<"$refused"
# The 2^40 claim again and again: anything reserved from it would show.
send "$T/big.json" --raw-header 1,0,0,1099511627776,1099511627776,0 --junk 65536 --stall 5 \
    --repeat 20
check "refused header (2^40 memo) 20 times more: each closed within 2 s" \
    report_true "$T/big.json" 'peer_closed and closed_after < 2'
check_eq "refused headers create nothing in DOWN" "$listing_before" "$(ls -A "$DOWN")"
rss_after=$(vm_kib "$CAROL" VmRSS)
echo "     VmRSS before the refused headers ${rss_before} KiB, after ${rss_after} KiB"
# Each connection is served by a worker thread while it sends, and a thread
# may get a malloc arena of its own: some megabytes once, never per header.
# A sanitizer build keeps freed memory in quarantine and gives every thread a
# large shadow stack.
rss_limit_kib=20480
[ -n "${TOLVANE_SANITIZE:-}" ] && rss_limit_kib=$((200 * 1024))
check "the receiver's VmRSS grows by less than $((rss_limit_kib / 1024)) MB" \
    test $((rss_after - rss_before)) -lt $rss_limit_kib

# --- a silent connection is closed after 10 s, and holds up nothing else --------
head -c 50000 /dev/urandom >"$SRC/stall.bin"
stall_at=$(layout --file "$SRC/stall.bin" | jfield /dev/stdin 'blocks[0]["content_start"] + 1000')
netns_bg 2 "$T/stall" "${SENDER[@]}" send --to "$A1" --file "$SRC/stall.bin" \
    --cut-after "$stall_at" --stall 25
STALL=$NETNS_PID
# Its 1000 bytes in DOWN: the silent connection is there before the others.
for _ in $(seq 100); do
    [ "$(stat -c %s "$DOWN/stall.bin" 2>/dev/null)" = 1000 ] && break
    sleep 0.1
done

# --- 50 connections at once, beside the silent one ---------------------------------
netns_exec 2 "${SENDER[@]}" flood --to "$A1" --count 50 --expect "$T/flood" >"$T/flood.json"
check "50 connections at once: all taken and closed by the receiver" \
    report_true "$T/flood.json" 'closed == 50 and not errors'
flood_bad=$(for f in "$T"/flood/*; do cmp -s "$f" "$DOWN/${f##*/}" || echo "${f##*/}"; done)
check_eq "50 connections at once: all 50 files arrive intact" "" "$flood_bad"

check "the silent connection is still open while the others were served" \
    test ! -s "$T/stall.out"
netns_wait_exit "$STALL" 30 || fatal "the stalled sender ends"
check "a silent connection is closed by the receiver after about 10 s (9..15 s)" \
    report_true "$T/stall.out" 'peer_closed and 9 <= closed_after <= 15'
check "the silent connection's partial file keeps the 1000 bytes sent" \
    prefix_of 1000 "$SRC/stall.bin" "$DOWN/stall.bin"

# --- the chat side still works ----------------------------------------------------
netns_exec 2 "${PEER[@]}" send --to "$A1" "REQ CHAT 아직 들려요?" >/dev/null
check "after all that, a chat line from host 2 is still logged" \
    "${PEER[@]}" logwait "$(tv_logfile carol)" --text "C<[무명]: 아직 들려요?"

check "carol is still running" kill -0 "$CAROL"
kill -TERM "$CAROL" 2>/dev/null
netns_wait_exit "$CAROL" 10 || check_fail "carol ends on SIGTERM within 10 s"

check_finish || { tv_show_output carol; exit 1; }

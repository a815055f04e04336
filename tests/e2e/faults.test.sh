#!/usr/bin/env bash
# Faults of the machine under the program, not of the network:
#
#   host 1: one copy of tolvane after another, each with its fault
#   host 2: scripted_sender.py and scripted_peer.py, with one address of its
#           own per case (the ACK LOGIN of each case goes there)
#
# 1. The disk fills up while a file is received: a copy whose DOWN is an 8 MB
#    tmpfs (mounted in a mount namespace of that copy alone) receives 20 MB.
# 2. The copy is killed (SIGKILL) in the middle of a transfer and started
#    again.
# 3. Start-up with DOWN a regular file, LOG.TXT immutable or a folder, the
#    settings file a folder.
#
# Each time: the program keeps running and serving (REQ LOGIN answered, chat
# lines logged where LOG.TXT can be written, the transfer stream read to its
# end), nothing it had written is lost or damaged, it ends on SIGTERM; what
# it says about the fault (standard error, LOG.TXT) is printed.
#
# Usage: faults.test.sh PATH-TO-tolvane   (needs root; 77 = skipped)
set -uo pipefail
E2E=$(cd "$(dirname "$0")" && pwd)
source "$E2E/lib/netns.sh"
source "$E2E/lib/tolvane.sh"
source "$E2E/lib/check.sh"
source "$E2E/lib/report.sh"
PEER=(python3 "$E2E/scripted_peer.py")
SENDER=(python3 "$E2E/scripted_sender.py")

netns_require
tv_require_binary "${1-}"
netns_create 2
T=$NETNS_TMP
A1=$(netns_addr 1)
SRC=$T/src
mkdir -p "$SRC"
HEARD=$T/heard.jsonl
IMMUTABLE="" # a file made immutable, to be freed again whatever happens

# The immutable flag outlives the test: take it off before the folder goes
# (netns_cleanup takes the exit status from $?, hence the subshell).
free_and_clean_up() {
    local rc=$?
    [ -n "$IMMUTABLE" ] && chattr -i "$IMMUTABLE" 2>/dev/null
    (exit "$rc")
    netns_cleanup
}
trap free_and_clean_up EXIT

# is_prefix SOURCE ACTUAL: ACTUAL holds the first bytes of SOURCE, nothing else.
is_prefix() {
    [ -f "$2" ] || { echo "missing: $2"; return 1; }
    cmp -n "$(stat -c %s "$2")" "$1" "$2"
}

# send OUT ARGS...: one transfer from host 2 to host 1; JSON report in OUT.
send() {
    local out=$1
    shift
    netns_exec 2 "${SENDER[@]}" send --to "$A1" "$@" >"$out" </dev/null
}

# The stream was read to its end: all of it went out and the receiver closed.
read_to_end() { report_true "$1" 'peer_closed and sent == stream and not error'; }

# chat FROM TEXT: one chat line from address FROM of host 2.
chat() { netns_exec 2 "${PEER[@]}" send --to "$A1" --bind "$1" "REQ CHAT $2" >/dev/null; }

# Every case speaks from an address of its own, so its ACK LOGIN is its own.
CASE_N=100
case_address() {
    CASE_N=$((CASE_N + 1))
    CASE_ADDR=10.213.${NETNS_K}.$CASE_N
    ip -n "$(netns_name 2)" addr add "$CASE_ADDR/24" dev eth0
}

# answers_login: a REQ LOGIN from the case's address is answered with ACK
# LOGIN (whatever the nickname) to that address; the answer is left in
# $T/answer.
answers_login() {
    netns_exec 2 "${PEER[@]}" send --to "$A1" --bind "$CASE_ADDR" "REQ LOGIN case$CASE_N" \
        >/dev/null || return 1
    "${PEER[@]}" expect "$HEARD" --prefix "ACK LOGIN" --src "$A1" --dst "$CASE_ADDR" \
        --dport 8123 | tee "$T/answer"
}

# wait_serving: both ports open on host 1 (a copy that dies at
# start-up never opens them).
wait_serving() { netns_wait_udp_bound 1 8123 10 && tv_wait_transfer_port 1 10; }

# stop NAME PID: SIGTERM ends the copy within 10 s.
stop() {
    kill -TERM "$2" 2>/dev/null
    netns_wait_exit "$2" 10 || { echo "$1 still runs 10 s after SIGTERM"; return 1; }
}

# said NAME: what copy NAME wrote to standard error, on one line.
said() {
    local err
    err=$(tv_dir "$1")/tolvane.err
    grep -v 'This plugin does not support' "$err" 2>/dev/null | tr '\n' '|' | cut -c1-300
}

# names_fault NAME WORD: copy NAME said something naming WORD, on standard
# error or in LOG.TXT.
names_fault() {
    local log
    log=$(tv_logfile "$1")
    grep -qF "$2" "$(tv_dir "$1")/tolvane.err" && return 0
    [ -f "$log" ] && grep -aqF "$2" "$log" && return 0
    echo "neither standard error nor LOG.TXT names $2"
    return 1
}

netns_bg 2 "$T/heard" "${PEER[@]}" listen --out "$HEARD"
"${PEER[@]}" ready "$HEARD" || { check_fail "a listener on host 2 starts"; check_finish; exit 1; }

# --- 1. the disk fills up during a received file -----------------------------
case_address
tv_prepare fred fred
DOWN=$(tv_down fred)
mkdir -p "$DOWN"
tv_start_mounted fred 1 "mount -t tmpfs -o size=8m tolvane-down '$DOWN'"
FRED=$NETNS_PID
if wait_serving; then
    # What the copy sees as DOWN: the tmpfs, reached through its own root.
    FULL=/proc/$FRED/root$DOWN
    head -c $((20 * 1024 * 1024)) /dev/urandom >"$SRC/big.bin"
    send "$T/big.json" --file "$SRC/big.bin"
    check "disk full: the 20 MB stream is still read to its end" read_to_end "$T/big.json"
    check "disk full: fred still runs" kill -0 "$FRED"
    figure "the file in the 8 MB DOWN: $(stat -c %s "$FULL/big.bin" 2>/dev/null) bytes," \
        "free blocks left: $(stat -f -c %a "$FULL" 2>/dev/null); stderr: $(said fred)"
    check "disk full: what fits of the file is there, byte for byte" \
        is_prefix "$SRC/big.bin" "$FULL/big.bin"
    check "disk full: the DOWN folder under the tmpfs stays empty" test -z "$(ls -A "$DOWN")"

    head -c 100000 /dev/urandom >"$SRC/small.bin"
    send "$T/while-full.json" --file "$SRC/small.bin=while-full.bin"
    check "disk still full: a second transfer is read to its end too" \
        read_to_end "$T/while-full.json"
    figure "while full, the second file has $(stat -c %s "$FULL/while-full.bin" 2>/dev/null) bytes"
    chat "$CASE_ADDR" "disk full"
    check "disk full: chat lines are still logged" \
        "${PEER[@]}" logwait "$(tv_logfile fred)" --text "C<[무명]: disk full"
    check "disk full: REQ LOGIN is still answered" answers_login

    rm -f "$FULL/big.bin" "$FULL/while-full.bin"
    send "$T/freed.json" --file "$SRC/small.bin=freed.bin"
    check "space freed again: the next file arrives byte for byte" \
        cmp "$SRC/small.bin" "$FULL/freed.bin"
    check "disk full: LOG.TXT is well formed" "${PEER[@]}" logcheck "$(tv_logfile fred)"
    # Record 1 the start, record 2 the chat line: the header names record 3.
    check_eq "disk full: LOG.TXT holds the start and the chat line, nothing else" \
        3 "$(head -c 10 "$(tv_logfile fred)" | tr -d ' ')"
    check "disk full: fred ends on SIGTERM" stop fred "$FRED"
else
    check_fail "disk full: fred starts with a tmpfs over DOWN"
    tv_show_output fred
fi

# --- 2. killed in the middle of a transfer, and started again -----------------
case_address
tv_prepare gina gina
tv_start gina 1
GINA=$NETNS_PID
GINA_LOG=$(tv_logfile gina)
GINA_DOWN=$(tv_down gina)
if wait_serving; then
    chat "$CASE_ADDR" "before the crash"
    "${PEER[@]}" logwait "$GINA_LOG" --text "C<[무명]: before the crash" >/dev/null
    head -c $((5 * 1024 * 1024)) /dev/urandom >"$SRC/crash.bin"
    CUT=1000000
    cut_at=$("${SENDER[@]}" layout --file "$SRC/crash.bin" |
        jfield /dev/stdin "blocks[0]['content_start'] + $CUT")
    netns_bg 2 "$T/crash-send" "${SENDER[@]}" send --to "$A1" --file "$SRC/crash.bin" \
        --cut-after "$cut_at" --stall 20
    CRASH_SENDER=$NETNS_PID
    for _ in $(seq 100); do
        [ "$(stat -c %s "$GINA_DOWN/crash.bin" 2>/dev/null)" = $CUT ] && break
        sleep 0.1
    done
    kill -KILL "$GINA"
    netns_wait_exit "$GINA" 5 || check_fail "gina dies on SIGKILL"
    netns_wait_exit "$CRASH_SENDER" 25
    check "killed: the sender sees its connection end" \
        report_true "$T/crash-send.out" 'peer_closed and closed_after < 5'
    cp "$GINA_LOG" "$T/log-at-kill"

    tv_start gina 1
    GINA=$NETNS_PID
    if wait_serving; then
        check "restarted: LOG.TXT is well formed" "${PEER[@]}" logcheck "$GINA_LOG"
        check "restarted: the record from before the kill is still there" \
            "${PEER[@]}" logwait "$GINA_LOG" --text "C<[무명]: before the crash" --timeout 0
        # The header names the next record; all records before it are kept.
        check "restarted: LOG.TXT is the same file with the new start appended" \
            python3 - "$T/log-at-kill" "$GINA_LOG" <<'EOF'
import sys
before, after = (open(p, "rb").read() for p in sys.argv[1:])
n = int(before[:10])
assert after[256:n * 256] == before[256:n * 256], "records before the kill changed"
assert after[n * 256 + 15:n * 256 + 30] == b"Welcome Tolvane", "no new start record at %d" % n
EOF
        check "restarted: the partial file keeps the $CUT bytes received" \
            prefix_of $CUT "$SRC/crash.bin" "$GINA_DOWN/crash.bin"
        send "$T/again.json" --file "$SRC/crash.bin"
        check "restarted: the same name again arrives as 'crash (0).bin'" \
            cmp "$SRC/crash.bin" "$GINA_DOWN/crash (0).bin"
        check "restarted: the partial file is left as it was" \
            prefix_of $CUT "$SRC/crash.bin" "$GINA_DOWN/crash.bin"
        check "restarted: REQ LOGIN is answered" answers_login
        check "restarted: gina ends on SIGTERM" stop gina "$GINA"
    else
        check_fail "gina starts again after SIGKILL"
        tv_show_output gina
    fi
else
    check_fail "gina starts"
    tv_show_output gina
fi

# --- 3. start-up with a broken folder ------------------------------------------
# A valid LOG.TXT to freeze: the one gina left.
cp "$GINA_LOG" "$T/valid-log"

# case   what is planted
faults="down-file	DOWN is a regular file
log-immutable	LOG.TXT is immutable (chattr +i)
log-folder	LOG.TXT is a folder
conf-folder	Tolvane.conf is a folder"

head -c 50000 /dev/urandom >"$SRC/case.bin"
while IFS=$'\t' read -r name what; do
    case_address
    tv_prepare "$name" "$name"
    d=$(tv_dir "$name")
    log=$(tv_logfile "$name")
    logged=true # whether chat lines can land in LOG.TXT
    case $name in
        down-file) echo "not a folder" >"$d/bin/DOWN" ;;
        log-immutable)
            cp "$T/valid-log" "$log"
            if ! chattr +i "$log" 2>/dev/null; then
                figure "$what: skipped, this file system has no immutable flag"
                continue
            fi
            IMMUTABLE=$log
            logged=false
            ;;
        log-folder)
            mkdir "$log"
            logged=false
            ;;
        conf-folder)
            rm "$d/config/Tolvane/Tolvane.conf"
            mkdir "$d/config/Tolvane/Tolvane.conf"
            ;;
    esac
    [ -f "$log" ] && cp "$log" "$T/$name.log-before"
    tv_start "$name" 1
    pid=$NETNS_PID
    if ! wait_serving; then
        check_fail "$what: the program starts and opens its ports"
        tv_show_output "$name"
        kill -KILL "$pid" 2>/dev/null
        netns_wait_exit "$pid" 5
        continue
    fi
    check "$what: REQ LOGIN is answered with ACK LOGIN" answers_login
    figure "$what: answered $(cat "$T/answer")"
    chat "$CASE_ADDR" "line for $name"
    if $logged; then
        check "$what: chat lines are logged" \
            "${PEER[@]}" logwait "$log" --text "C<[case$CASE_N]: line for $name"
    fi
    send "$T/$name.json" --file "$SRC/case.bin"
    check "$what: a transfer is read to its end" read_to_end "$T/$name.json"
    case $name in
        down-file)
            check_eq "$what: DOWN stays the file it was" "not a folder" "$(cat "$d/bin/DOWN")"
            ;;
        log-immutable)
            check "$what: LOG.TXT is left as it was" cmp "$T/$name.log-before" "$log"
            ;;
        log-folder)
            check_eq "$what: the LOG.TXT folder stays empty" "" "$(ls -A "$log")"
            ;;
    esac
    if [ "$name" != down-file ]; then
        check "$what: the transferred file arrives" \
            cmp "$SRC/case.bin" "$(tv_down "$name")/case.bin"
    fi
    check "$what: the program still runs" kill -0 "$pid"
    figure "$what: stderr: $(said "$name")"
    # A file that cannot be stored is reported in the line of the receiving
    # memo window, which a headless run cannot read; the other faults have
    # no window of their own.
    case $name in
        log-*)
            check "$what: the program says so (standard error or LOG.TXT)" \
                names_fault "$name" LOG.TXT
            ;;
        conf-*)
            check "$what: the program says so (standard error or LOG.TXT)" \
                names_fault "$name" Tolvane.conf
            ;;
    esac
    figure "$what: LOG.TXT records: $(python3 - "$log" <<'EOF'
import sys
try:
    data = open(sys.argv[1], "rb").read()
    n = int(data[:10])
    print(" | ".join(data[i * 256 + 15:i * 256 + 254].rstrip().decode("cp949", "replace")
                     for i in range(1, n)))
except (OSError, ValueError) as e:
    print("(none: %s)" % e.__class__.__name__)
EOF
)"
    check "$what: the program ends on SIGTERM" stop "$name" "$pid"
    if [ "$IMMUTABLE" = "$log" ]; then
        chattr -i "$log"
        IMMUTABLE=""
    fi
done <<<"$faults"

check_finish

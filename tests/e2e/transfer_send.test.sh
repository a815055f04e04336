#!/usr/bin/env bash
# tolvane-send against real copies over TCP 8124:
#
#   host 1: tolvane "alice"     host 2: tolvane "bob"
#   host 3: tolvane-send        host 4: up, but nothing listens on 8124
#
# A memo and files (a Korean name, an empty file, one of 1 MiB + 1 byte) go
# to both copies and must land byte for byte in both DOWN folders, with
# exit status 0 and nothing on standard error. Sending where nothing takes
# the connection must fail with a non-zero status and one line that names
# ADDRESS:8124.
#
# Usage: transfer_send.test.sh PATH-TO-tolvane   (needs root; 77 = skipped)
#        tolvane-send is taken from the folder of PATH-TO-tolvane.
set -uo pipefail
E2E=$(cd "$(dirname "$0")" && pwd)
source "$E2E/lib/netns.sh"
source "$E2E/lib/tolvane.sh"
source "$E2E/lib/check.sh"

netns_require
tv_require_binary "${1-}"
SEND_BIN=$(cd "$(dirname "$TOLVANE_BIN")" && pwd)/tolvane-send
if [ ! -x "$SEND_BIN" ]; then
    echo "SKIP: $SEND_BIN is not built" >&2
    exit "$NETNS_SKIP"
fi
netns_create 4
T=$NETNS_TMP
A1=$(netns_addr 1)
A2=$(netns_addr 2)
A4=$(netns_addr 4)
# On the segment, but no host has it: nobody answers ARP.
NOBODY=10.213.${NETNS_K}.99
SRC=$T/src
mkdir -p "$SRC"

fatal() {
    check_fail "$1"
    tv_show_output alice
    tv_show_output bob
    check_finish
    exit 1
}

# same_soon EXPECTED ACTUAL: ACTUAL becomes identical to EXPECTED within 10 s
# (tolvane-send is done once the bytes are out, the receiver a moment later).
same_soon() {
    local deadline=$((SECONDS + 10))
    until cmp -s "$1" "$2"; do
        if [ "$SECONDS" -gt "$deadline" ]; then
            [ -f "$2" ] || { echo "missing: $2 (folder holds: $(ls "$(dirname "$2")" 2>/dev/null | tr '\n' '|'))"; return 1; }
            cmp "$1" "$2"
            return 1
        fi
        sleep 0.1
    done
}

# one_line_naming FILE TEXT: FILE is exactly one line and contains TEXT.
one_line_naming() {
    local lines
    lines=$(wc -l <"$1")
    if [ "$lines" -ne 1 ] || ! grep -qF -- "$2" "$1"; then
        echo "expected one line naming $2, got $lines line(s):"
        cat "$1"
        return 1
    fi
}

for who in alice bob; do
    tv_prepare "$who" "$who"
done
tv_start alice 1
ALICE=$NETNS_PID
tv_start bob 2
BOB=$NETNS_PID
tv_wait_transfer_port 1 10 || fatal "alice listens on TCP 8124"
tv_wait_transfer_port 2 10 || fatal "bob listens on TCP 8124"

KOREAN="사진 목록.txt"
printf '가족 여행\r\n제주도 사진 42장\r\n' >"$SRC/$KOREAN"
: >"$SRC/empty.dat"
head -c $((1024 * 1024 + 1)) /dev/urandom >"$SRC/big.bin"
FILES=("$SRC/$KOREAN" "$SRC/empty.dat" "$SRC/big.bin")
MEMO=$'사진 보냅니다.\n두 번째 줄'

# --- a memo and three files to each copy ----------------------------------------
while read -r who addr; do
    rc=0
    netns_exec 3 "$SEND_BIN" -m "$MEMO" "$addr" "${FILES[@]}" \
        >"$T/send-$who.out" 2>"$T/send-$who.err" </dev/null || rc=$?
    check_eq "tolvane-send to $who ($addr) exits 0" 0 "$rc"
    check "tolvane-send to $who writes nothing to stdout or stderr" \
        test ! -s "$T/send-$who.out" -a ! -s "$T/send-$who.err"
    down=$(tv_down "$who")
    for f in "${FILES[@]}"; do
        name=${f##*/}
        check "$who's DOWN holds '$name' byte for byte ($(stat -c %s "$f") bytes)" \
            same_soon "$f" "$down/$name"
    done
    check_eq "$who's DOWN holds just those three files" 3 "$(ls -A "$down" | wc -l)"
done <<<"alice $A1
bob $A2"

# --- nothing takes the connection ------------------------------------------------
kill -TERM "$BOB" 2>/dev/null
netns_wait_exit "$BOB" 10 || fatal "bob ends on SIGTERM within 10 s"

# what                                      address
failures="a host where nothing listens on 8124	$A4
a copy that was stopped	$A2
an address no host answers	$NOBODY"
while IFS=$'\t' read -r what addr; do
    rc=0
    netns_exec 3 "$SEND_BIN" -m "$MEMO" "$addr" "$SRC/$KOREAN" \
        >"$T/fail.out" 2>"$T/fail.err" </dev/null || rc=$?
    check_eq "tolvane-send to $what ($addr) exits 1 (failed, not a usage error)" 1 "$rc"
    check "tolvane-send to $what: one line naming $addr:8124" \
        one_line_naming "$T/fail.err" "$addr:8124"
done <<<"$failures"

check "alice is still running" kill -0 "$ALICE"
kill -TERM "$ALICE" 2>/dev/null
netns_wait_exit "$ALICE" 10 || check_fail "alice ends on SIGTERM within 10 s"

check_finish || { tv_show_output alice; tv_show_output bob; exit 1; }

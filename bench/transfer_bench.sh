#!/usr/bin/env bash
# Memo transfer throughput on a real TCP link: one 1 GiB file from
# tolvane-send (host 2) to a running tolvane (host 1), across the veth pair
# and bridge of the end-to-end tests' network namespaces.
#
# Usage: bash bench/transfer_bench.sh PATH-TO-tolvane
#   Needs root. tolvane-send is taken from the folder of PATH-TO-tolvane.
#   iperf3 is installed with apt-get when missing.
#   TOLVANE_BENCH_FILE=PATH   send this file instead of a fresh 1 GiB one
#   TOLVANE_E2E_KEEP=1        keep the temporary folder (the received copy too)
#
# Prints, from one run on the same link:
#   - end-to-end MB/s: tolvane-send's start until the whole file is in DOWN
#   - iperf3's TCP figure (5 s) for comparison: what the link itself carries
#   - CPU seconds per GiB of each side (utime + stime): tolvane from
#     /proc/PID/stat before and after, tolvane-send from /usr/bin/time -v
#   - peak RSS of each side: VmHWM of tolvane, maximum resident set size of
#     tolvane-send
#   - whether the received file's size and sha256 match the sent one
#
# The figures are printed, never judged; the exit status is non-zero only
# when the transfer failed or the received file differs.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
E2E=$ROOT/tests/e2e
source "$E2E/lib/netns.sh"
source "$E2E/lib/tolvane.sh"

netns_require
tv_require_binary "${1-}"
SEND_BIN=$(cd "$(dirname "$TOLVANE_BIN")" && pwd)/tolvane-send
[ -x "$SEND_BIN" ] || { echo "transfer_bench: $SEND_BIN is not built" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "transfer_bench: needs /usr/bin/time (GNU time)" >&2; exit 2; }
if ! command -v iperf3 >/dev/null 2>&1; then
    echo "installing iperf3 ..." >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q iperf3 >/dev/null ||
        { echo "transfer_bench: cannot install iperf3" >&2; exit 2; }
fi

netns_create 2
T=$NETNS_TMP
A1=$(netns_addr 1)
GIB=$((1024 * 1024 * 1024))
TICKS=$(getconf CLK_TCK)

# cpu_ticks PID: utime + stime of a process in clock ticks (the fields after
# the command name, which may itself hold blanks and parentheses).
cpu_ticks() {
    local rest
    rest=$(sed 's/^.*) //' "/proc/$1/stat")
    awk '{print $12 + $13}' <<<"$rest"
}

vm_kib() { awk -v f="$2:" '$1 == f {print $2}' "/proc/$1/status"; }

now() { date +%s.%N; }

# calc EXPR: floating point arithmetic.
calc() { awk "BEGIN {printf \"%.2f\", $1}"; }

# --- the file: real bytes, so reading it costs what reading a file costs -------
if [ -n "${TOLVANE_BENCH_FILE:-}" ]; then
    FILE=$TOLVANE_BENCH_FILE
else
    FILE=$T/payload-1GiB.bin
    echo "writing $FILE (1 GiB of random bytes) ..." >&2
    head -c "$GIB" /dev/urandom >"$FILE"
fi
SIZE=$(stat -c %s "$FILE")
SENT_SHA=$(sha256sum "$FILE" | cut -d' ' -f1) # also leaves the file in the page cache

# --- the link itself --------------------------------------------------------------
netns_bg 1 "$T/iperf-server" iperf3 -s -1
IPERF_SERVER=$NETNS_PID
sleep 0.5
netns_exec 2 iperf3 -c "$A1" -t 5 -J >"$T/iperf.json" 2>"$T/iperf.err"
netns_wait_exit "$IPERF_SERVER" 10 || kill "$IPERF_SERVER" 2>/dev/null
IPERF_BPS=$(python3 -c 'import json, sys
print(json.load(open(sys.argv[1]))["end"]["sum_received"]["bits_per_second"])' "$T/iperf.json" 2>/dev/null)
[ -n "$IPERF_BPS" ] || IPERF_BPS=0

# --- the transfer -----------------------------------------------------------------
tv_prepare receiver bench
tv_start receiver 1
TOLVANE=$NETNS_PID
tv_wait_transfer_port 1 10 || { echo "transfer_bench: tolvane does not listen on 8124" >&2; exit 1; }
RECEIVED=$(tv_down receiver)/$(basename "$FILE")

HWM_IDLE=$(vm_kib "$TOLVANE" VmHWM)
RECV_TICKS_BEFORE=$(cpu_ticks "$TOLVANE")
START=$(now)
SEND_RC=0
netns_exec 2 /usr/bin/time -v -o "$T/send.time" "$SEND_BIN" "$A1" "$FILE" \
    >"$T/send.out" 2>"$T/send.err" </dev/null || SEND_RC=$?
# tolvane-send is done once the bytes are out; the receiver a little later.
deadline=$((SECONDS + 60))
while [ "$(stat -c %s "$RECEIVED" 2>/dev/null || echo 0)" -lt "$SIZE" ] &&
    [ "$SECONDS" -lt "$deadline" ]; do
    sleep 0.01
done
END=$(now)
sleep 0.2 # let the receiver close the connection before its CPU time is read
RECV_TICKS_AFTER=$(cpu_ticks "$TOLVANE")
HWM_AFTER=$(vm_kib "$TOLVANE" VmHWM)

time_field() { awk -F': ' -v f="$1" '$1 ~ f {print $2}' "$T/send.time"; }
SEND_USER=$(time_field "User time")
SEND_SYS=$(time_field "System time")
SEND_MAXRSS=$(time_field "Maximum resident set size")

RECV_SIZE=$(stat -c %s "$RECEIVED" 2>/dev/null || echo 0)
RECV_SHA=$(sha256sum "$RECEIVED" 2>/dev/null | cut -d' ' -f1)

GIBS=$(calc "$SIZE / $GIB")
ELAPSED=$(calc "$END - $START")
echo
echo "transfer of $(calc "$SIZE / 1048576") MiB, tolvane-send (host 2) -> tolvane (host 1)"
printf '  %-34s %s s, %s MB/s (%s MiB/s)\n' "end to end:" "$ELAPSED" \
    "$(calc "$SIZE / ($END - $START) / 1e6")" "$(calc "$SIZE / ($END - $START) / 1048576")"
printf '  %-34s %s MB/s (%s Gbit/s)\n' "iperf3 TCP, same link, 5 s:" \
    "$(calc "$IPERF_BPS / 8 / 1e6")" "$(calc "$IPERF_BPS / 1e9")"
printf '  %-34s %s s/GiB\n' "CPU, tolvane (receiving):" \
    "$(calc "($RECV_TICKS_AFTER - $RECV_TICKS_BEFORE) / $TICKS / $GIBS")"
printf '  %-34s %s s/GiB (user %s s, system %s s)\n' "CPU, tolvane-send:" \
    "$(calc "($SEND_USER + $SEND_SYS) / $GIBS")" "$SEND_USER" "$SEND_SYS"
printf '  %-34s %s MiB (%s MiB before the transfer)\n' "peak RSS, tolvane (VmHWM):" \
    "$(calc "$HWM_AFTER / 1024")" "$(calc "$HWM_IDLE / 1024")"
printf '  %-34s %s MiB\n' "peak RSS, tolvane-send:" "$(calc "$SEND_MAXRSS / 1024")"
printf '  %-34s %s\n' "tolvane-send exit status:" "$SEND_RC"
[ -s "$T/send.err" ] && sed 's/^/    /' "$T/send.err"

status=0
if [ "$RECV_SIZE" -eq "$SIZE" ]; then
    printf '  %-34s %s\n' "received size:" "$RECV_SIZE bytes, matches"
else
    printf '  %-34s %s\n' "received size:" "$RECV_SIZE bytes, EXPECTED $SIZE"
    status=1
fi
if [ "$RECV_SHA" = "$SENT_SHA" ]; then
    printf '  %-34s %s\n' "received sha256:" "$RECV_SHA, matches"
else
    printf '  %-34s %s\n' "received sha256:" "${RECV_SHA:-none}, EXPECTED $SENT_SHA"
    status=1
fi
[ "$SEND_RC" -eq 0 ] || status=1

kill -TERM "$TOLVANE" 2>/dev/null
netns_wait_exit "$TOLVANE" 10 || true
exit "$status"

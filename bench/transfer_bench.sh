#!/usr/bin/env bash
# Memo transfer throughput and start-up time on a real link: tolvane-send
# (host 2) sends one file to a running tolvane (host 1) across the veth pairs
# and bridge of the end-to-end tests' network namespaces; nothing runs in the
# machine's own namespace.
#
# Usage: bash bench/transfer_bench.sh PATH-TO-tolvane
#   Needs root. tolvane-send is taken from the folder of PATH-TO-tolvane.
#   iperf3 is installed with apt-get when missing.
#
#   TOLVANE_BENCH_SIZES="256 2048"  file sizes in MiB
#   TOLVANE_BENCH_DOWNS="tmpfs disk"  where the receiver's DOWN lives: a tmpfs
#                                  of its own, or the folder of the temporary
#                                  files (its file system type is printed)
#   TOLVANE_BENCH_RUNS=3           transfers per size and DOWN; medians printed
#   TOLVANE_BENCH_STARTS=7         start-ups of each kind and platform (0: none)
#   TOLVANE_BENCH_SEND=PATH        this tolvane-send instead
#   TOLVANE_BENCH_IPERF_SECONDS=3  length of each iperf3 run
#   TOLVANE_E2E_KEEP=1             keep the temporary folder
#
# Prints, from one run:
#   - per size and DOWN: the transfer's MB/s (tolvane-send's start until the
#     whole file is in DOWN; median and each run), iperf3's TCP figure on the
#     same link just before (the link's own limit) and the ratio of the two,
#     CPU seconds per GiB of tolvane-send and of the receiving tolvane (from
#     the tolvane-send's start until the receiver closed the connection), and
#     the receiver's peak RSS;
#   - start-up: from the moment tolvane starts until a peer on the segment
#     receives its first REQ LOGIN, for a first start (LOG.TXT is created)
#     and a later one (LOG.TXT exists), headless and, when Xvfb and trayer
#     are installed, on a desktop with a tray; median, lowest and highest,
#     and the CPU time the program had used by then (which the machine's
#     load moves less than the time).
# Each transfer gets a fresh receiver, so its peak RSS and CPU are its own.
# The machine's load average is printed at the start and the end: on a shared
# machine the figures move with it, CPU seconds per GiB the least.
#
# The figures are printed, never judged; the exit status is non-zero only
# when a transfer failed or a received file differs from the sent one.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
E2E=$ROOT/tests/e2e
PROBE=$ROOT/bench/transfer_probe.py
source "$E2E/lib/netns.sh"
source "$E2E/lib/tolvane.sh"

SIZES=${TOLVANE_BENCH_SIZES:-256 2048}
DOWNS=${TOLVANE_BENCH_DOWNS:-tmpfs disk}
RUNS=${TOLVANE_BENCH_RUNS:-3}
STARTS=${TOLVANE_BENCH_STARTS:-7}
IPERF_SECONDS=${TOLVANE_BENCH_IPERF_SECONDS:-3}
MIB=$((1024 * 1024))

netns_require
tv_require_binary "${1-}"
SEND_BIN=${TOLVANE_BENCH_SEND:-$(cd "$(dirname "$TOLVANE_BIN")" && pwd)/tolvane-send}
[ -x "$SEND_BIN" ] || { echo "transfer_bench: $SEND_BIN is not built" >&2; exit 2; }
if ! command -v iperf3 >/dev/null 2>&1; then
    echo "installing iperf3 ..." >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -q iperf3 >/dev/null 2>&1 ||
        { apt-get update -qq && apt-get install -y -q iperf3 >/dev/null; } ||
        { echo "transfer_bench: cannot install iperf3" >&2; exit 2; }
fi

netns_create 2
T=$NETNS_TMP
A1=$(netns_addr 1)
LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)

log() { echo "transfer_bench: $*" >&2; }

# median of the numbers on standard input, one per line
median() { sort -g | awk '{v[NR] = $1} END {if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }
minmax() { sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%s .. %s", lo, hi}'; }
calc() { awk "BEGIN {printf \"$1\", $2}"; }
field() { python3 -c 'import json, sys
v = json.loads(sys.argv[1]).get(sys.argv[2])
print("" if v is None else v)' "$1" "$2"; }

# --- the link itself ----------------------------------------------------------------
iperf_mbs() {
    local out=$T/iperf
    netns_bg 1 "$out-server" iperf3 -s -1
    local server=$NETNS_PID deadline=$((SECONDS + 10))
    until netns_exec 1 ss -tlnH "sport = :5201" 2>/dev/null | grep -q .; do
        [ "$SECONDS" -lt "$deadline" ] || break
        sleep 0.05
    done
    netns_exec 2 iperf3 -c "$A1" -t "$IPERF_SECONDS" -J >"$out.json" 2>"$out.err"
    netns_wait_exit "$server" 10 || kill "$server" 2>/dev/null
    python3 -c 'import json, sys
print("%.0f" % (json.load(open(sys.argv[1]))["end"]["sum_received"]["bits_per_second"] / 8e6))' \
        "$out.json" 2>/dev/null || echo 0
}

# --- one transfer into a fresh receiver ------------------------------------------
# transfer FILE DOWNKIND NAME: prints the probe's JSON line; returns 1 when the
# received copy is incomplete or differs.
transfer() {
    local file=$1 kind=$2 name=$3 size down pid received result
    size=$(stat -c %s "$file")
    tv_prepare "$name" bench
    down=$(tv_down "$name")
    mkdir -p "$down"
    if [ "$kind" = tmpfs ]; then
        tv_start_mounted "$name" 1 \
            "mount -t tmpfs -o size=$((size / MIB + 64))m tolvane-down '$down'"
        pid=$NETNS_PID
        received=/proc/$pid/root$down/$(basename "$file")
    else
        tv_start "$name" 1
        pid=$NETNS_PID
        received=$down/$(basename "$file")
    fi
    if ! tv_wait_transfer_port 1 20; then
        log "the receiver does not listen on 8124"
        tv_show_output "$name" >&2
        return 1
    fi
    result=$(netns_exec 2 python3 "$PROBE" send --receiver "$pid" --received "$received" \
        --size "$size" -- "$SEND_BIN" "$A1" "$file")
    echo "$result"
    local status=0
    if [ "$(field "$result" received_bytes)" != "$size" ] ||
        [ "$(sha256sum "$received" 2>/dev/null | cut -d' ' -f1)" != "${SHA[$file]}" ]; then
        log "$name: the received copy differs from $file; sender: $(field "$result" sender_err)"
        status=1
    fi
    kill -TERM "$pid" 2>/dev/null
    netns_wait_exit "$pid" 20 || kill -KILL "$pid" 2>/dev/null
    # A clean page cache for the next run: what the disk still has to write
    # of this copy is dropped with it.
    rm -rf "$(tv_dir "$name")"
    [ "$kind" = disk ] && sync -f "$T"
    return "$status"
}

# --- the files: real bytes, so reading one costs what reading a file costs ------
declare -A SHA
mkdir -p "$T/send"
for mib in $SIZES; do
    f=$T/send/payload-${mib}MiB.bin
    log "writing $f ($mib MiB of random bytes) ..."
    head -c "$((mib * MIB))" /dev/urandom >"$f"
    SHA[$f]=$(sha256sum "$f" | cut -d' ' -f1) # also leaves it in the page cache
done

DISK_FS=$(stat -f -c %T "$T")
status=0
declare -a ROWS
for mib in $SIZES; do
    f=$T/send/payload-${mib}MiB.bin
    gib=$(calc %.6f "$mib / 1024")
    for kind in $DOWNS; do
        log "$mib MiB into DOWN on $kind: iperf3, then $RUNS transfers ..."
        link=$(iperf_mbs)
        : >"$T/runs"
        for run in $(seq "$RUNS"); do
            if ! result=$(transfer "$f" "$kind" "r-$mib-$kind-$run"); then
                status=1
            fi
            [ -n "$result" ] && echo "$result" >>"$T/runs"
        done
        col() { while read -r line; do field "$line" "$1"; done <"$T/runs" | grep -v '^$'; }
        mbs=$(col seconds | awk -v b="$((mib * MIB))" '{printf "%.0f\n", b / $1 / 1e6}')
        each=$(echo "$mbs" | paste -sd' ')
        m=$(echo "$mbs" | median | awk '{printf "%.0f", $1}')
        ratio=$( [ "${link:-0}" -gt 0 ] && calc %.0f "100 * ${m:-0} / $link" || echo "?")
        scpu=$(col sender_cpu | median)
        rcpu=$(col receiver_cpu | median)
        peak=$(col receiver_peak_kib | median)
        idle=$(col receiver_idle_peak_kib | median)
        ROWS+=("$(printf '%5s MiB  %-5s  %6s MB/s  %-17s  %6s MB/s  %4s%%  %8s  %8s  %5s MiB (%s idle)' \
            "$mib" "$kind" "${m:-?}" "($each)" "$link" "$ratio" \
            "$(calc %.2f "${scpu:-0} / $gib")" "$(calc %.2f "${rcpu:-0} / $gib")" \
            "$(calc %.0f "${peak:-0} / 1024")" "$(calc %.0f "${idle:-0} / 1024")")")
    done
done

# --- start-up: launch to the first REQ LOGIN at a peer ----------------------------
# startup NAME VAR=VALUE...: starts copy NAME in host 1 with the platform's
# variables and prints the seconds until host 2 received its REQ LOGIN and
# the CPU seconds the copy had used by then; stops the copy again.
startup() {
    local name=$1 d out=$T/startup pid listener arrived cpu launched
    shift
    d=$(tv_dir "$name")
    rm -f "$out.launch" "$out.first" "$out.first.ready"
    netns_bg 2 "$out-listener" python3 "$PROBE" first-login --out "$out.first" \
        --launched "$out.launch"
    listener=$NETNS_PID
    until [ -e "$out.first.ready" ]; do
        kill -0 "$listener" 2>/dev/null || return 1
        sleep 0.01
    done
    netns_bg 1 "$d/tolvane" python3 "$PROBE" launch --out "$out.launch" -- env -i \
        PATH="/usr/bin:/bin" LANG=C.UTF-8 HOME="$d/home" XDG_CONFIG_HOME="$d/config" \
        XDG_RUNTIME_DIR="$d/runtime" "$@" "$d/bin/tolvane"
    pid=$NETNS_PID
    netns_wait_exit "$listener" 40
    kill -TERM "$pid" 2>/dev/null
    netns_wait_exit "$pid" 20 || kill -KILL "$pid" 2>/dev/null
    [ -s "$out.first" ] && [ -s "$out.launch" ] || return 1
    read -r arrived cpu <"$out.first"
    read -r launched _ <"$out.launch"
    calc '%.4f %.4f\n' "$arrived - $launched, $cpu"
}

# The headless platform always; a desktop (Xvfb with the trayer tray, as the
# desktop test has it) when its programs are installed.
declare -a PLATFORMS=(headless)
declare -A PLATFORM_ENV=([headless]="QT_QPA_PLATFORM=offscreen")
declare -A PLATFORM_TITLE=([headless]="headless (offscreen)")
if [ "$STARTS" -gt 0 ] && command -v Xvfb >/dev/null && command -v trayer >/dev/null &&
    command -v xdotool >/dev/null; then
    source "$E2E/lib/desktop.sh"
    if desktop_start 1 800 600; then
        PLATFORMS+=(desktop)
        PLATFORM_ENV[desktop]="QT_QPA_PLATFORM=xcb DISPLAY=$DESKTOP_DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"
        PLATFORM_TITLE[desktop]="desktop (xcb, Xvfb and a tray)"
    else
        log "no desktop: Xvfb or the tray did not start"
    fi
fi
if [ "$STARTS" -gt 0 ]; then
    log "start-up: $STARTS first and $STARTS later starts per platform, taking turns ..."
    for i in $(seq "$STARTS"); do
        for platform in "${PLATFORMS[@]}"; do
            name=start-$platform-$i
            tv_prepare "$name" alice
            # shellcheck disable=SC2086 # the variables are words on purpose
            for kind in first later; do
                startup "$name" ${PLATFORM_ENV[$platform]} >>"$T/$platform-$kind" ||
                    log "$platform start $i: no REQ LOGIN"
            done
            rm -rf "$(tv_dir "$name")"
        done
    done
fi

echo
echo "tolvane-send (host 2) -> tolvane (host 1), $(nproc) CPUs"
echo "load average at the start: $LOAD_START; at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "DOWN on disk: $T ($DISK_FS)"
echo
printf '%9s  %-5s  %-30s  %-11s  %5s  %-18s  %s\n' size DOWN "transfer, median (each run)" \
    "iperf3" ratio "CPU s/GiB send recv" "receiver peak RSS"
for row in "${ROWS[@]}"; do echo "$row"; done
if [ "$STARTS" -gt 0 ]; then
    echo
    echo "start-up, tolvane's start to its first REQ LOGIN at a peer, median of $STARTS" \
        "(lowest .. highest), and the CPU it had used by then:"
    for platform in "${PLATFORMS[@]}"; do
        for kind in first later; do
            f=$T/$platform-$kind
            printf '  %-32s %-32s %s s (%s), CPU %s s\n' "${PLATFORM_TITLE[$platform]}," \
                "$([ $kind = first ] && echo "first start (LOG.TXT created):" ||
                    echo "later start (LOG.TXT exists):")" \
                "$(cut -d' ' -f1 "$f" | median | awk '{printf "%.3f", $1}')" \
                "$(cut -d' ' -f1 "$f" | minmax)" \
                "$(cut -d' ' -f2 "$f" | median | awk '{printf "%.3f", $1}')"
        done
    done
fi
exit "$status"

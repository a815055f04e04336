# Network namespaces for the end-to-end tests.
#
# Tolvane broadcasts to 255.255.255.255:8123, so it must never run in the
# machine's own network namespace. This library builds a private segment:
#
#   namespace <prefix>br : bridge br0, one port pN per host
#   namespace <prefix>hN : eth0 = 10.213.<k>.N/24, default route over eth0
#
# The veth pairs are created directly inside the namespaces, so nothing of the
# test segment ever appears in the machine's own namespace. A broadcast sent in
# a host namespace leaves over eth0 (the default route) and reaches the other
# hosts through the bridge, and nowhere else.
#
# Usage (from a test script):
#   source "$(dirname "$0")/lib/netns.sh"
#   netns_require          # exit 77 (skipped) without root or `ip netns`
#   netns_create 3         # bridge plus hosts 1..3; installs the cleanup trap
#   netns_bg 1 OUT cmd...  # start cmd in host 1 (0 = bridge namespace)
#   netns_exec 2 cmd...    # run cmd in host 2 and wait for it
#
# Several segments instead of one, for hosts on more than one network:
#
#   namespace <prefix>br : bridges br1..brB
#   namespace <prefix>hN : no interface but lo until netns_attach gives it one
#
#   netns_create_bridges 3 4                 # bridges br1..br3, hosts 1..4
#   netns_attach 1 eth1 br2 10.9.2.10/24     # veth eth1 of host 1 on br2, up
#   netns_attach 1 eth2 br3 10.9.3.10/24 down   # ... left down until the test
#                                               # switches it on
#
# Everything started in the namespaces is killed and the namespaces deleted on
# EXIT, INT and TERM, so a failing test leaves nothing behind.

# The NETNS_* variables are read by the test scripts that source this file.
# shellcheck disable=SC2034

NETNS_SKIP=77

# Set by netns_create.
NETNS_PREFIX=""
NETNS_K=0
NETNS_TMP=""
declare -a NETNS_NAMES=()
declare -a NETNS_ADDR=()

netns_log() { echo "[netns] $*" >&2; }

netns_require() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "SKIP: network namespaces need root" >&2
        exit "$NETNS_SKIP"
    fi
    if ! command -v ip >/dev/null 2>&1 || ! ip netns list >/dev/null 2>&1; then
        echo "SKIP: 'ip netns' is not available" >&2
        exit "$NETNS_SKIP"
    fi
}

# Name of namespace i: 0 is the bridge, 1..N the hosts.
netns_name() { echo "${NETNS_NAMES[$1]}"; }

# Address of host i on the test segment.
netns_addr() { echo "${NETNS_ADDR[$1]}"; }

netns_broadcast() { echo "10.213.${NETNS_K}.255"; }

# A run killed with SIGKILL (a test runner's time-out) cannot clean up: remove
# the namespaces, and what runs in them, of earlier runs whose shell is gone.
netns_reap_stale() {
    local ns pid
    local -a pids
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}'); do
        [[ $ns =~ ^tv([0-9]+)r[0-9]+(br|h[0-9]+)$ ]] || continue
        pid=${BASH_REMATCH[1]}
        kill -0 "$pid" 2>/dev/null && continue
        mapfile -t pids < <(ip netns pids "$ns" 2>/dev/null)
        [ "${#pids[@]}" -gt 0 ] && kill -KILL "${pids[@]}" 2>/dev/null
        ip netns del "$ns" 2>/dev/null && netns_log "removed stale namespace $ns"
    done
    return 0
}

# netns_begin: the run's prefix, temporary folder, cleanup trap and the
# bridge namespace (without bridges).
netns_begin() {
    local br
    netns_reap_stale
    # Unique per run, also when a killed earlier run left its namespaces behind.
    NETNS_PREFIX="tv$$r${RANDOM}"
    NETNS_K=$(($$ % 200 + 20))
    NETNS_TMP=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-e2e.XXXXXX")
    trap netns_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM

    br="${NETNS_PREFIX}br"
    NETNS_NAMES[0]=$br
    ip netns add "$br"
    ip -n "$br" link set lo up
}

# netns_add_bridge NAME: a bridge in the bridge namespace.
netns_add_bridge() {
    ip -n "${NETNS_NAMES[0]}" link add "$1" type bridge stp_state 0 forward_delay 0
    ip -n "${NETNS_NAMES[0]}" link set "$1" up
}

# netns_add_host I: host namespace I with lo up and no IPv6, also on the
# interfaces added later (the sniffers only care about IPv4).
netns_add_host() {
    local ns="${NETNS_PREFIX}h$1" key
    NETNS_NAMES[$1]=$ns
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    for key in all default; do
        ip netns exec "$ns" sysctl -qw "net.ipv6.conf.$key.disable_ipv6=1" 2>/dev/null || true
    done
}

# netns_veth I IFACE BRIDGE PORT: veth IFACE in host I whose other end, PORT,
# is a port of BRIDGE. Both ends are born inside the namespaces: the machine's
# own namespace never holds an interface of a test segment.
netns_veth() {
    local br=${NETNS_NAMES[0]}
    ip -n "$br" link add "$4" type veth peer name "$2" netns "${NETNS_NAMES[$1]}"
    ip -n "$br" link set "$4" master "$3"
    ip -n "$br" link set "$4" up
}

# netns_create N: bridge namespace plus N host namespaces (N <= 200).
netns_create() {
    local n=$1 i ns
    netns_begin
    netns_add_bridge br0

    for ((i = 1; i <= n; i++)); do
        netns_add_host "$i"
        ns=${NETNS_NAMES[i]}
        NETNS_ADDR[i]="10.213.${NETNS_K}.$i"
        netns_veth "$i" eth0 br0 "p$i"
        ip -n "$ns" addr add "${NETNS_ADDR[$i]}/24" brd + dev eth0
        ip -n "$ns" link set eth0 up
        ip -n "$ns" route add default dev eth0
    done
    netns_log "created ${NETNS_NAMES[0]} and $n host namespaces on 10.213.${NETNS_K}.0/24" \
        "(tmp $NETNS_TMP)"
}

# netns_create_bridges B N: bridge namespace with bridges br1..brB, and N host
# namespaces without interfaces (netns_attach adds them); installs the
# cleanup trap.
netns_create_bridges() {
    local b=$1 n=$2 i
    netns_begin
    for ((i = 1; i <= b; i++)); do netns_add_bridge "br$i"; done
    for ((i = 1; i <= n; i++)); do netns_add_host "$i"; done
    netns_log "created ${NETNS_NAMES[0]} with br1..br$b and $n host namespaces (tmp $NETNS_TMP)"
}

# netns_attach I IFACE BRIDGE ADDRESS/PREFIX [down]: interface IFACE of host I
# on BRIDGE, with that address and its subnet's broadcast address, switched on
# unless `down` is given. The first address of host I is kept as netns_addr I.
netns_attach() {
    local i=$1 iface=$2 ns=${NETNS_NAMES[$1]}
    netns_veth "$i" "$iface" "$3" "p$i$iface"
    ip -n "$ns" addr add "$4" brd + dev "$iface"
    [ -n "${NETNS_ADDR[$i]-}" ] || NETNS_ADDR[i]=${4%/*}
    [ "${5-}" = down ] || ip -n "$ns" link set "$iface" up
}

# netns_exec i cmd...: run cmd in namespace i in the foreground.
netns_exec() {
    local i=$1
    shift
    ip netns exec "${NETNS_NAMES[$i]}" "$@"
}

# netns_bg i OUTPREFIX cmd...: start cmd in namespace i in the background with
# stdout in OUTPREFIX.out and stderr in OUTPREFIX.err; the process id is left in
# NETNS_PID (`ip netns exec` execs the command, so it is the command's own id).
NETNS_PID=""
netns_bg() {
    local i=$1 out=$2
    shift 2
    ip netns exec "${NETNS_NAMES[$i]}" "$@" >"$out.out" 2>"$out.err" </dev/null &
    NETNS_PID=$!
}

# netns_wait_udp_bound i PORT TIMEOUT: wait until something in namespace i
# listens on UDP PORT.
netns_wait_udp_bound() {
    local i=$1 port=$2 timeout=$3 deadline
    deadline=$((SECONDS + timeout))
    while [ "$SECONDS" -le "$deadline" ]; do
        if netns_exec "$i" ss -ulnH "sport = :$port" 2>/dev/null | grep -q .; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# netns_wait_exit PID TIMEOUT: wait for a background child to end and leave its
# exit code in NETNS_RC; returns 1 when it still runs after TIMEOUT seconds.
# (Not to be called in $(...): only the shell that started a child can reap it.)
NETNS_RC=""
netns_wait_exit() {
    local pid=$1 timeout=$2 deadline
    deadline=$((SECONDS + timeout))
    NETNS_RC=""
    # A finished child stays a zombie until it is reaped, so kill -0 alone
    # would see it alive.
    while kill -0 "$pid" 2>/dev/null &&
        [ "$(ps -o stat= -p "$pid" 2>/dev/null | cut -c1)" != "Z" ]; do
        if [ "$SECONDS" -gt "$deadline" ]; then
            return 1
        fi
        sleep 0.1
    done
    NETNS_RC=0
    wait "$pid" || NETNS_RC=$?
}

# Kill everything that runs in the test's namespaces, by process id.
netns_kill_all() {
    local ns signal p
    local -a pids alive
    for signal in TERM KILL; do
        pids=()
        for ns in "${NETNS_NAMES[@]}"; do
            mapfile -t -O "${#pids[@]}" pids < <(ip netns pids "$ns" 2>/dev/null)
        done
        [ "${#pids[@]}" -eq 0 ] && return 0
        kill -s "$signal" "${pids[@]}" 2>/dev/null || true
        for _ in $(seq 20); do
            alive=()
            for p in "${pids[@]}"; do
                kill -0 "$p" 2>/dev/null && alive+=("$p")
            done
            [ "${#alive[@]}" -eq 0 ] && break
            sleep 0.1
        done
    done
}

netns_cleanup() {
    local rc=$?
    trap - EXIT INT TERM
    if [ "${#NETNS_NAMES[@]}" -gt 0 ]; then
        netns_kill_all
        local ns
        for ns in "${NETNS_NAMES[@]}"; do
            ip netns del "$ns" 2>/dev/null || true
        done
        netns_log "removed namespaces ${NETNS_PREFIX}*"
    fi
    # Children were killed above; reap them so bash prints no job notices.
    wait 2>/dev/null || true
    if [ -n "$NETNS_TMP" ] && [ -d "$NETNS_TMP" ]; then
        if [ "$rc" -ne 0 ] || [ -n "${TOLVANE_E2E_KEEP:-}" ]; then
            netns_log "kept $NETNS_TMP for inspection"
        else
            rm -rf "$NETNS_TMP"
        fi
    fi
    exit "$rc"
}

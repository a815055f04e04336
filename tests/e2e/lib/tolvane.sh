# Running copies of the real program on the hosts of lib/netns.sh.
#
# The program keeps LOG.TXT and DOWN beside its executable, and its settings,
# single-instance lock and runtime files under the XDG folders, so every host
# gets its own copy of the binary and its own HOME and XDG folders:
#
#   $NETNS_TMP/NAME/bin/tolvane    the copy (LOG.TXT lands beside it)
#   $NETNS_TMP/NAME/home           HOME
#   $NETNS_TMP/NAME/config         XDG_CONFIG_HOME (Tolvane/Tolvane.conf)
#   $NETNS_TMP/NAME/runtime        XDG_RUNTIME_DIR (mode 700)
#
# Requires lib/netns.sh.

TOLVANE_BIN=""

tv_require_binary() {
    TOLVANE_BIN=$1
    if [ -z "$TOLVANE_BIN" ] || [ ! -x "$TOLVANE_BIN" ]; then
        echo "usage: $0 PATH-TO-BUILT-tolvane" >&2
        exit 2
    fi
}

# Every copy has a name (its folder) and runs in a namespace of its own choosing.
tv_dir() { echo "$NETNS_TMP/$1"; }

# tv_prepare NAME [NICK]: copy the binary into folder NAME and give it its own
# HOME and XDG folders; with NICK, store it as the nickname.
tv_prepare() {
    local name=$1 nick=${2-} d
    d=$(tv_dir "$name")
    mkdir -p "$d/bin" "$d/home" "$d/config" "$d/runtime"
    chmod 700 "$d/runtime"
    cp "$TOLVANE_BIN" "$d/bin/tolvane"
    if [ $# -ge 2 ]; then
        mkdir -p "$d/config/Tolvane"
        printf '[General]\nLoginID=%s\n' "$nick" >"$d/config/Tolvane/Tolvane.conf"
    fi
}

# tv_start NAME NS [RUNTIME_DIR]: start copy NAME headless in namespace NS; the
# process id is left in NETNS_PID. RUNTIME_DIR replaces the copy's own
# XDG_RUNTIME_DIR (two copies sharing one makes them one logon session).
tv_start() {
    local runtime=${3:-$(tv_dir "$1")/runtime}
    tv_launch "$1" "$2" "XDG_RUNTIME_DIR=$runtime" QT_QPA_PLATFORM=offscreen
}

# tv_start_desktop NAME NS DISPLAY: start copy NAME on an X display. Without a
# session bus Qt has no StatusNotifier host to talk to and embeds its tray
# icon in an XEmbed tray such as trayer.
tv_start_desktop() {
    tv_launch "$1" "$2" "XDG_RUNTIME_DIR=$(tv_dir "$1")/runtime" QT_QPA_PLATFORM=xcb \
        "DISPLAY=$3" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
}

# tv_launch NAME NS VAR=VALUE...: the copy in a clean environment plus VARs.
tv_launch() {
    local name=$1 ns=$2 d
    shift 2
    d=$(tv_dir "$name")
    netns_bg "$ns" "$d/tolvane" env -i \
        PATH="/usr/bin:/bin" \
        LANG=C.UTF-8 \
        HOME="$d/home" \
        XDG_CONFIG_HOME="$d/config" \
        "$@" \
        "$d/bin/tolvane"
}

tv_logfile() { echo "$(tv_dir "$1")/bin/LOG.TXT"; }

# tv_show_output NAME: the program's stdout and stderr, for a failed check.
tv_show_output() {
    local d
    d=$(tv_dir "$1")
    for f in "$d/tolvane.out" "$d/tolvane.err"; do
        [ -s "$f" ] && { echo "--- $f"; tail -n 30 "$f"; }
    done
    return 0
}

# tv_wait_transfer_port NS TIMEOUT: wait until something in namespace NS
# listens on the transfer port, TCP 8124.
tv_wait_transfer_port() {
    local ns=$1 timeout=$2 deadline
    deadline=$((SECONDS + timeout))
    while [ "$SECONDS" -le "$deadline" ]; do
        if netns_exec "$ns" ss -tlnH "sport = :8124" 2>/dev/null | grep -q .; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# tv_down NAME: the DOWN folder of copy NAME, where received files land.
tv_down() { echo "$(tv_dir "$1")/bin/DOWN"; }

# Sanitizer builds (scripts/sanitize.sh) need their runtime settings, such as
# ASAN_OPTIONS with the folder where reports are written, inside the clean
# environment of the copies. TOLVANE_E2E_PASS_ENV names the variables to hand
# through, separated by blanks; TV_PASSED_ENV holds them as VAR=VALUE words
# for `env -i`, and tv_launch puts them before the VAR=VALUEs of its caller,
# which still win. Unset, as in every normal run, TV_PASSED_ENV is empty and
# tv_launch stays as it is.
TV_PASSED_ENV=()
for tv_var in ${TOLVANE_E2E_PASS_ENV:-}; do
    if [ -n "${!tv_var+set}" ]; then TV_PASSED_ENV+=("$tv_var=${!tv_var}"); fi
done
unset tv_var
if [ "${#TV_PASSED_ENV[@]}" -gt 0 ]; then
    eval "tv_launch_clean() $(declare -f tv_launch | tail -n +2)"
    tv_launch() {
        local name=$1 ns=$2
        shift 2
        tv_launch_clean "$name" "$ns" "${TV_PASSED_ENV[@]}" "$@"
    }
fi

# --- figures and faults of a running copy (floods.test.sh, faults.test.sh) ---

# tv_status_kib PID FIELD: a size of /proc/PID/status (VmRSS, VmHWM) in KiB.
tv_status_kib() { awk -v f="$2:" '$1 == f {print $2}' "/proc/$1/status" 2>/dev/null; }

# tv_task_count PID: the threads of a process.
tv_task_count() { find "/proc/$1/task" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }

# tv_fd_count PID: the open file descriptors of a process.
tv_fd_count() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }

# tv_sample PID OUT: every 0.5 s one line "VmRSS-KiB threads" into OUT, until
# the process ends or the sampler is killed; the sampler's id is left in
# TV_SAMPLER.
TV_SAMPLER=""
tv_sample() {
    local pid=$1 out=$2
    (
        while kill -0 "$pid" 2>/dev/null; do
            echo "$(tv_status_kib "$pid" VmRSS) $(tv_task_count "$pid")" >>"$out"
            sleep 0.5
        done
    ) &
    TV_SAMPLER=$!
}

# tv_sample_stop: end the sampler of tv_sample.
tv_sample_stop() {
    [ -n "$TV_SAMPLER" ] || return 0
    kill "$TV_SAMPLER" 2>/dev/null
    wait "$TV_SAMPLER" 2>/dev/null
    TV_SAMPLER=""
}

# tv_sample_max OUT COLUMN: the largest value of a column (1 VmRSS, 2 threads).
tv_sample_max() { awk -v c="$2" '$c > m {m = $c} END {print m + 0}' "$1"; }

# tv_log_settle NAME QUIET TIMEOUT: wait until LOG.TXT of copy NAME has not
# been written for QUIET seconds (its modification time stands still), at
# most TIMEOUT seconds; returns 1 on time-out.
tv_log_settle() {
    local log last now quiet_since deadline
    log=$(tv_logfile "$1")
    deadline=$((SECONDS + $3))
    last=$(stat -c %y "$log" 2>/dev/null)
    quiet_since=$(date +%s%N)
    while [ "$SECONDS" -le "$deadline" ]; do
        sleep 0.1
        now=$(stat -c %y "$log" 2>/dev/null)
        if [ "$now" != "$last" ]; then
            last=$now
            quiet_since=$(date +%s%N)
        elif [ $(($(date +%s%N) - quiet_since)) -ge $(($2 * 1000000000)) ]; then
            return 0
        fi
    done
    return 1
}

# tv_start_mounted NAME NS SETUP: start copy NAME headless like tv_start, but
# in a mount namespace of its own in which the shell command SETUP has run
# first (e.g. a small tmpfs mounted over its DOWN folder). What SETUP mounts
# is seen by this copy alone; others reach it through /proc/PID/root. The
# environment is tv_launch's, with TV_PASSED_ENV (sanitizer builds) if set.
tv_start_mounted() {
    local name=$1 ns=$2 setup=$3 d
    d=$(tv_dir "$name")
    netns_bg "$ns" "$d/tolvane" unshare --mount --propagation private \
        sh -c "$setup"' && exec "$@"' tolvane-mounted \
        env -i PATH="/usr/bin:/bin" LANG=C.UTF-8 HOME="$d/home" XDG_CONFIG_HOME="$d/config" \
        ${TV_PASSED_ENV[@]+"${TV_PASSED_ENV[@]}"} \
        XDG_RUNTIME_DIR="$d/runtime" QT_QPA_PLATFORM=offscreen "$d/bin/tolvane"
}

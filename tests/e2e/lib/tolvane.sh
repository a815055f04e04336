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

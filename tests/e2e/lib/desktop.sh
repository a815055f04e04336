# A headless desktop for the end-to-end tests: Xvfb, the trayer tray host,
# xdotool for mouse and keys, ImageMagick's import for screenshots, and xclip
# for what the program puts on the clipboard.
# Xvfb and trayer run inside a test namespace (lib/netns.sh), so the
# namespace cleanup ends them too; the X clients of the test script reach the
# server through its socket file in /tmp/.X11-unix.

DESKTOP_DISPLAY=""
DESKTOP_TRAY=""

# desktop_require [TOOL...]: skip the test (77) unless every tool is
# installed; without TOOLs, all that this file uses.
desktop_require() {
    local tool
    local -a tools=("$@")
    [ "${#tools[@]}" -gt 0 ] || tools=(Xvfb trayer xdotool xmodmap xwininfo import)
    for tool in "${tools[@]}"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)" >&2
            exit "$NETNS_SKIP"
        fi
    done
}

# desktop_start_x NS WIDTH HEIGHT: Xvfb alone, on a display of its own; sets
# DESKTOP_DISPLAY. The number must be one no other X server uses, also those
# of tests running side by side. -displayfd cannot ensure that: it takes no
# lock file and looks for a free number among the listening sockets of its
# own network namespace only, so every Xvfb started that way in a fresh
# namespace takes :0 and replaces the socket file /tmp/.X11-unix/X0 of any
# other. A number given on the command line is locked with /tmp/.X<n>-lock
# (the file system and the process ids are shared by all namespaces), and a
# server whose number is locked by a running one ends at once: try the next.
desktop_start_x() {
    local ns=$1 w=$2 h=$3 out=$NETNS_TMP/xvfb n tries pid
    n=$((100 + $$ % 800))
    for ((tries = 0; tries < 50; tries++, n++)); do
        netns_bg "$ns" "$out" Xvfb ":$n" -screen 0 "${w}x${h}x24" -nolisten tcp
        pid=$NETNS_PID
        for _ in $(seq 100); do
            # Ended (a zombie until reaped): the number is taken.
            case "$(ps -o stat= -p "$pid" 2>/dev/null)" in "" | Z*) break ;; esac
            # Ours once the lock holds its id: an X client of the namespace
            # may also reach another server's socket file of that number.
            if [ "$(tr -d ' ' <"/tmp/.X$n-lock" 2>/dev/null)" = "$pid" ] &&
                netns_exec "$ns" xwininfo -display ":$n" -root >/dev/null 2>&1; then
                DESKTOP_DISPLAY=:$n
                return 0
            fi
            sleep 0.1
        done
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    return 1
}

# desktop_start NS WIDTH HEIGHT: Xvfb on a display of its own plus trayer
# docked at the bottom right; sets DESKTOP_DISPLAY and DESKTOP_TRAY (the tray
# window). A start that does not come up (once in a while trayer found no
# display although Xvfb had named it) is ended and made again, up to three
# times.
desktop_start() {
    local attempt
    for attempt in 1 2 3; do
        desktop_try_start "$@" "$attempt" && return 0
        netns_log "the desktop did not come up (attempt $attempt)"
        desktop_stop
    done
    return 1
}

DESKTOP_PIDS=()

desktop_try_start() {
    local ns=$1 w=$2 h=$3
    desktop_start_x "$ns" "$w" "$h" || return 1
    DESKTOP_PIDS=("$NETNS_PID")
    for _ in $(seq 50); do
        DISPLAY=$DESKTOP_DISPLAY xdotool getdisplaygeometry >/dev/null 2>&1 && break
        sleep 0.1
    done
    netns_bg "$ns" "$NETNS_TMP/trayer$4" env DISPLAY="$DESKTOP_DISPLAY" \
        trayer --edge bottom --align right --widthtype pixel --width 120 \
        --heighttype pixel --height 32 --SetDockType true --SetPartialStrut false \
        --transparent false --tint 0x808080
    DESKTOP_PIDS+=("$NETNS_PID")
    for _ in $(seq 100); do
        DESKTOP_TRAY=$(DISPLAY=$DESKTOP_DISPLAY xdotool search --onlyvisible --name '^panel$' \
            2>/dev/null | head -n1)
        [ -n "$DESKTOP_TRAY" ] && return 0
        sleep 0.1
    done
    return 1
}

# desktop_stop: ends the Xvfb and trayer of the last start.
desktop_stop() {
    local pid
    for pid in "${DESKTOP_PIDS[@]}"; do
        kill -TERM "$pid" 2>/dev/null
        netns_wait_exit "$pid" 5 || kill -KILL "$pid" 2>/dev/null
    done
    DESKTOP_PIDS=()
}

# desktop_map_chars TEXT: gives every non-ASCII character of TEXT a key of
# its own, on keycodes that carry nothing. xdotool types a character that no
# key carries by mapping it onto a spare key for the one keystroke and
# mapping it back at once; a client that reads the key event after the map
# changed back sees another character, so under load a syllable went missing.
# With keys of their own, the map stays the same while the text is typed.
desktop_map_chars() {
    local free c i=0
    mapfile -t free < <(xmodmap -pke | awk 'NF == 3 {print $2}')
    while IFS= read -r c; do
        [ -n "$c" ] || continue
        [ "$i" -lt "${#free[@]}" ] || return 1
        xmodmap -e "keycode ${free[$i]} = $c $c" || return 1
        i=$((i + 1))
    done < <(python3 -c 'import sys
print("\n".join("U%04X" % ord(c) for c in dict.fromkeys(sys.argv[1]) if ord(c) > 126))' "$1")
    # Clients pick the new map up from the MappingNotify the server sends.
    sleep 0.5
}

desktop_shot() { import -window root "$1" 2>/dev/null || true; }

# desktop_shot_window WIN FILE: a screenshot of one window (what the screen
# shows where it lies), small enough for documentation.
desktop_shot_window() { import -window "$1" -strip "$2" 2>/dev/null || true; }

# desktop_clipboard: the clipboard's text (empty when nobody holds it).
desktop_clipboard() {
    xclip -selection clipboard -t UTF8_STRING -o 2>/dev/null
}

# desktop_copied KEY...: presses KEYs (e.g. ctrl+c) in the focused window and
# prints what that put on the clipboard. The clipboard holds a marker first,
# so that a copy is seen even when it copies the same text as the one
# before; waits at most 5 s for the copy.
desktop_copied() {
    local marker="nothing copied $RANDOM$RANDOM" deadline got
    # xclip keeps serving the marker in the background until another client
    # takes the clipboard over (the program, at its copy).
    printf '%s' "$marker" | xclip -selection clipboard -i >/dev/null 2>&1
    deadline=$((SECONDS + 5))
    until [ "$(desktop_clipboard)" = "$marker" ]; do
        [ "$SECONDS" -gt "$deadline" ] && { echo "the marker did not reach the clipboard" >&2; return 1; }
        sleep 0.05
    done
    xdotool key --clearmodifiers "$@"
    deadline=$((SECONDS + 5))
    while :; do
        got=$(desktop_clipboard)
        [ "$got" != "$marker" ] && { printf '%s\n' "$got"; return 0; }
        [ "$SECONDS" -gt "$deadline" ] && { echo "nothing was copied" >&2; return 1; }
        sleep 0.05
    done
}

# Visible windows whose name matches REGEX, except EXCEPT (a window id).
desktop_windows() {
    xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -vx "${2:-none}" || true
}

# desktop_wait_tray_icon TIMEOUT: prints the id of the program's icon window,
# the window of class "tolvane" that the tray embedded.
desktop_wait_tray_icon() {
    local deadline=$((SECONDS + $1)) id
    while [ "$SECONDS" -le "$deadline" ]; do
        id=$(xwininfo -id "$DESKTOP_TRAY" -tree 2>/dev/null |
            awk '/\("tolvane" "Tolvane"\)/ {print $1; exit}')
        [ -n "$id" ] && { printf '%d\n' "$id"; return 0; }
        sleep 0.2
    done
    return 1
}

# desktop_wait_window REGEX TIMEOUT [EXCEPT]: prints the first visible window.
desktop_wait_window() {
    local deadline=$((SECONDS + $2)) id
    while [ "$SECONDS" -le "$deadline" ]; do
        id=$(desktop_windows "$1" "${3-}" | head -n1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}

desktop_no_window() {
    local left
    left=$(desktop_windows "$1" "${2-}")
    [ -z "$left" ] || { echo "visible: $left"; return 1; }
}

# desktop_wait_geometry WIN X Y W H TIMEOUT
desktop_wait_geometry() {
    local win=$1 want="$2,$3 $4x$5" deadline=$((SECONDS + $6)) got
    while :; do
        got=$(xdotool getwindowgeometry "$win" 2>/dev/null |
            awk '/Position:/ {p=$2} /Geometry:/ {g=$2} END {print p " " g}')
        [ "$got" = "$want" ] && return 0
        [ "$SECONDS" -gt "$deadline" ] && break
        sleep 0.1
    done
    echo "window $win at $got, expected $want"
    return 1
}

# desktop_wait_gone WIN TIMEOUT: the window was destroyed or unmapped.
desktop_wait_gone() {
    local deadline=$((SECONDS + $2))
    while [ "$SECONDS" -le "$deadline" ]; do
        xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable" || return 0
        sleep 0.1
    done
    echo "window $1 is still shown"
    return 1
}

# The command menu (right click on the tray icon): "Chatting", "Send memo…",
# "History", "Config", "Exit", one line of equal height each.
DESKTOP_COMMAND_MENU_ITEMS=5

# desktop_wait_menu BEFORE: prints the popup menu of the program that is
# shown now but was not among the windows BEFORE (waits at most 3 s).
desktop_wait_menu() {
    local id
    for _ in $(seq 30); do
        for id in $(comm -13 <(echo "$1") \
            <(xdotool search --onlyvisible --class '^tolvane$' 2>/dev/null | sort)); do
            # Menus are override-redirect: placed by the program itself.
            xwininfo -id "$id" 2>/dev/null | grep -q "Override Redirect State: yes" &&
                { echo "$id"; return 0; }
        done
        sleep 0.1
    done
    return 1
}

# desktop_tray_menu ICON N [SHOT]: right-click the tray icon and click the
# N-th item of the command menu; SHOT is a screenshot of the open menu with
# the item highlighted. The mouse, not the keyboard: keys pressed before
# the menu has taken the keyboard over would go to the window that has the
# focus.
desktop_tray_menu() {
    local icon=$1 n=$2 before menu geom h
    before=$(xdotool search --onlyvisible --class '^tolvane$' 2>/dev/null | sort)
    xdotool mousemove --window "$icon" 8 8 click 3
    menu=$(desktop_wait_menu "$before") || { echo "no command menu opened" >&2; return 1; }
    geom=$(xdotool getwindowgeometry "$menu" 2>/dev/null | awk '/Geometry:/ {print $2}')
    h=${geom#*x}
    xdotool mousemove --window "$menu" 40 $((h * (2 * n - 1) / (2 * DESKTOP_COMMAND_MENU_ITEMS)))
    sleep 0.2
    [ -n "${3-}" ] && desktop_shot "$3"
    xdotool click 1
    desktop_wait_gone "$menu" 3 >/dev/null
}

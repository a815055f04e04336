# Reading the JSON reports of the scripted helpers (scripted_sender.py,
# scripted_peer.py, flooder.py) and comparing received files, for the
# end-to-end test scripts.
#
#   figure TEXT...             # a measured figure, indented under the checks
#   jfield FILE EXPR           # a value of a report: EXPR in Python over its keys
#   report_true FILE EXPR      # EXPR holds for the report (prints it if not)
#   prefix_of N SOURCE ACTUAL  # ACTUAL is exactly the first N bytes of SOURCE

figure() { echo "     $*"; }

jfield() {
    python3 -c 'import json, sys; print(eval(sys.argv[2], {}, json.load(open(sys.argv[1]))))' \
        "$1" "$2"
}

report_true() {
    [ "$(jfield "$1" "$2")" = True ] && return 0
    echo "not ($2) in:"
    cat "$1"
    return 1
}

prefix_of() {
    [ -f "$3" ] || { echo "missing: $3"; return 1; }
    local size
    size=$(stat -c %s "$3")
    [ "$size" -eq "$1" ] || { echo "$3 has $size bytes, expected $1"; return 1; }
    cmp -n "$1" "$2" "$3"
}

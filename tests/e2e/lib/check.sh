# Checks with a running tally for the end-to-end test scripts.
#
#   check "what is checked" command...   # passes when the command exits 0
#   check_eq "what" expected actual
#   check_finish                          # prints the tally, exits 1 on failures

CHECK_PASSED=0
CHECK_FAILED=0

check_pass() {
    CHECK_PASSED=$((CHECK_PASSED + 1))
    echo "ok   - $1"
}

check_fail() {
    CHECK_FAILED=$((CHECK_FAILED + 1))
    echo "FAIL - $1"
}

check() {
    local what=$1 out rc=0
    shift
    out=$("$@" 2>&1) || rc=$?
    if [ "$rc" -eq 0 ]; then
        check_pass "$what"
    else
        check_fail "$what"
        [ -n "$out" ] && printf '%s\n' "$out" | sed 's/^/       /'
    fi
    return 0
}

check_eq() {
    if [ "$2" = "$3" ]; then
        check_pass "$1"
    else
        check_fail "$1: expected '$2', got '$3'"
    fi
}

check_finish() {
    echo "e2e: $CHECK_PASSED passed, $CHECK_FAILED failed"
    [ "$CHECK_FAILED" -eq 0 ]
}

#!/usr/bin/env bash
# Builds Tolvane with a sanitizer and runs the tests that it watches.
#
#   scripts/sanitize.sh address   ASan + UBSan, the whole suite but packaging
#   scripts/sanitize.sh thread    TSan, the transfer and threading tests
#                                 (only their targets are built)
#
# The build folder is $TOLVANE_SANITIZE_BUILD_DIR, by default build-asan or
# build-tsan at the top of the repository. The reports of ASan, LSan and
# TSan, from the tests and from the programs they start (also the copies that
# the end-to-end tests run in network namespaces), are written to
# BUILD/sanitizer-logs; UBSan reports go to standard error, which the tests
# show or keep. The run fails when any test fails or any report was written,
# and prints the reports at the end. Tests can tell a sanitizer build by
# $TOLVANE_SANITIZE (address or thread): memory figures then include shadow
# memory and the allocator's quarantine, and everything runs slower.
set -euo pipefail

kind=${1-}
case "$kind" in
    address) default_dir="build-asan" ;;
    thread) default_dir="build-tsan" ;;
    *)
        echo "usage: $0 address|thread" >&2
        exit 2
        ;;
esac

cd "$(dirname "$0")/.."
repo=$PWD
build=${TOLVANE_SANITIZE_BUILD_DIR:-$repo/$default_dir}
logs=$build/sanitizer-logs
scratch=$build/sanitizer-tmp

# -O1: fast enough to run the suite, and the stacks of the reports still
# follow the source closely. -g1: line tables and function names, all that a
# report's stack needs; full debug information would make the build about a
# third slower.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
    -DTOLVANE_SANITIZE="$kind" -DTOLVANE_BUILD_BENCHMARKS=OFF -DTOLVANE_WERROR=ON >/dev/null
if [ "$kind" = address ]; then
    cmake --build "$build" -j2
else
    # Only what the threading tests below run.
    cmake --build "$build" -j2 --target incomingtransfer_test outgoingtransfer_test \
        streamdecoder_test downfolder_test session_test memoinbox_test memobatch_test \
        outgoingmemo_test slowdisk_test workerpool_test incomingserver_failure_test \
        incomingdelivery_test splice_test silence_test \
        formmsg_test formmain_test blockingsocket_test tolvane-send tolvane
fi

rm -rf "$logs" "$scratch"
mkdir -p "$logs" "$scratch"
# Temporary folders of the tests (the end-to-end hosts, the window tests'
# HOME) land here, and the end-to-end tests keep theirs also when they pass:
# UBSan writes its reports to stderr whatever log_path says, and the copies'
# stderr files are searched below.
export TMPDIR=$scratch TOLVANE_E2E_KEEP=1
export TOLVANE_SANITIZE=$kind
# The end-to-end tests start the program with a clean environment; this names
# what tests/e2e/lib/tolvane.sh hands through to it.
export TOLVANE_E2E_PASS_ENV="ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS"
if ! grep -q TOLVANE_E2E_PASS_ENV tests/e2e/lib/tolvane.sh; then
    echo "tests/e2e/lib/tolvane.sh does not hand the sanitizer settings to the program" >&2
    exit 1
fi

status=0
if [ "$kind" = address ]; then
    # abort_on_error: a report ends the process with SIGABRT, which no test
    # takes for an orderly exit. detect_leaks also runs at every exit. No
    # strict_string_checks: libxkbcommon-x11 legally strndup()s atom names
    # that xcb hands over without a terminating NUL, which that check takes
    # for an overflow (it measures the whole string, not the n bytes).
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1:\
detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:\
log_path=$logs/asan"
    export LSAN_OPTIONS="suppressions=$repo/sanitizers/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:abort_on_error=1"
    # Packaging tests build packages and check their contents; they run no
    # code of ours that the sanitizers would see.
    (cd "$build" && ctest --output-on-failure --timeout 900 -j2 -LE '^package$') || status=$?
else
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:\
suppressions=$repo/sanitizers/tsan.supp:log_path=$logs/tsan"
    # The tests where threads meet: the transfer, stream and DOWN tests of the
    # core (several transfers store into DOWN at once), the session, its inbox
    # and its sends, the windows over it, the command-line sender, and the
    # program itself receiving and sending transfers in network namespaces.
    (cd "$build" && ctest --output-on-failure --timeout 900 -j2 \
        -R 'Transfer|Stream|Incoming|Outgoing|DownFolder|NameNumbering|^formmsg_test$|^formmain_test$|^e2e_transfer_') ||
        status=$?
    # Every session test: the inbox, the sends, the receiving server's
    # threads, the slow disk.
    (cd "$build" && ctest --output-on-failure --timeout 900 -j2 -L '^session$') || status=$?
    (cd "$build" && ctest --output-on-failure --timeout 900 -j2 -L '^send$') || status=$?
fi

# A report from a process whose exit no test checks (a copy ended with
# SIGTERM, a helper) fails the run too.
shopt -s nullglob
reports=("$logs"/*)
mapfile -t -O "${#reports[@]}" reports < <(grep -rlIE \
    'ERROR: (Address|Leak|Thread)Sanitizer|WARNING: ThreadSanitizer|runtime error:' "$scratch")
if [ "${#reports[@]}" -gt 0 ]; then
    for f in "${reports[@]}"; do
        echo "===== $f"
        head -n 200 "$f"
    done
    echo "sanitize $kind: ${#reports[@]} file(s) with sanitizer reports" >&2
    status=1
fi
if [ "$status" -eq 0 ]; then
    rm -rf "$scratch"
    echo "sanitize $kind: passed"
else
    echo "sanitize $kind: FAILED" >&2
fi
exit "$status"

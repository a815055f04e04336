#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, in five
# parts:
#
#   suite  the normal build and all its tests: core, send, logtool, session,
#          gui, e2e (network namespaces, Xvfb) and package
#   layers the build with the windows switched off (no Qt Widgets at all):
#          the core, the session and the command-line tools, and their
#          tests, so that a widget include below the windows fails here
#   fuzz   every fuzz target for a minute (scripts/fuzz.sh)
#   asan   the whole suite again under AddressSanitizer and
#          UndefinedBehaviorSanitizer (scripts/sanitize.sh address)
#   tsan   the transfer and threading tests under ThreadSanitizer
#          (scripts/sanitize.sh thread)
#
#   bash scripts/test.sh              all five, in this order
#   bash scripts/test.sh suite fuzz   only the parts named
#
# A part that fails does not stop the others: the run ends with a table of
# every part, its result and how long it took, and fails if any part failed.
set -uo pipefail
cd "$(dirname "$0")/.."

parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(suite layers fuzz asan tsan)
for part in "${parts[@]}"; do
    case "$part" in
        suite | layers | fuzz | asan | tsan) ;;
        *)
            echo "usage: $0 [suite] [layers] [fuzz] [asan] [tsan]" >&2
            exit 2
            ;;
    esac
done

bash scripts/install-deps.sh || exit 1

run_part() {
    case "$1" in
        suite) bash scripts/build.sh && (cd build && ctest --output-on-failure --timeout 600) ;;
        layers) bash scripts/build.sh --without-windows &&
            (cd build-layers && ctest --output-on-failure --timeout 600 -j2) ;;
        fuzz) bash scripts/fuzz.sh 60 ;;
        asan) bash scripts/sanitize.sh address ;;
        tsan) bash scripts/sanitize.sh thread ;;
    esac
}

summary=()
failed=0
for part in "${parts[@]}"; do
    echo "===== $part: started $(date -u +%H:%M:%S) UTC"
    started=$SECONDS
    if run_part "$part"; then
        result=passed
    else
        result=FAILED
        failed=1
    fi
    took=$((SECONDS - started))
    summary+=("$(printf '%-6s %-7s %3d min %02d s' "$part" "$result" $((took / 60)) $((took % 60)))")
done

echo "===== summary"
printf '%s\n' "${summary[@]}"
exit "$failed"

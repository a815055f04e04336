#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each one for a while on a copy of its
# seed corpus. Exits non-zero when any target finds a crash, a sanitizer
# report or a broken invariant; the input that did it is kept in
# $BUILD_DIR/fuzz-artifacts/ and its path is printed.
#
#   bash scripts/fuzz.sh [SECONDS_PER_TARGET]     (default 60)
#
# Environment:
#   BUILD_DIR     the build folder (default ./build-fuzz)
#   FUZZ_TARGETS  the targets to run, blank-separated (default: all)
#
# Needs clang and libclang-rt-14-dev (scripts/install-deps.sh installs them).
# Replay a finding: $BUILD_DIR/fuzz/<target> <artifact file>.
set -euo pipefail

seconds=${1:-60}
cd "$(dirname "$0")/.."
source_dir=$PWD
build=${BUILD_DIR:-$source_dir/build-fuzz}
targets=${FUZZ_TARGETS:-fuzz_datagram fuzz_stream fuzz_ringlog fuzz_codepage fuzz_announcelist}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz.sh: clang++ not found; install clang and libclang-rt-14-dev (scripts/install-deps.sh)" >&2
  exit 1
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
  >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>"$probe/err"; then
  cat "$probe/err" >&2
  echo "fuzz.sh: clang++ cannot link libFuzzer; install libclang-rt-14-dev" >&2
  exit 1
fi

# Warnings are the gcc build's business (errors in CI there); here a warning
# that only clang gives must not stop the search for crashes.
CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVANE_BUILD_FUZZERS=ON -DTOLVANE_BUILD_GUI=OFF -DTOLVANE_BUILD_TESTS=OFF \
  -DTOLVANE_BUILD_BENCHMARKS=OFF -DTOLVANE_WERROR=OFF >/dev/null
cmake --build "$build" --target fuzzers -j2

artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
failed=()
for target in $targets; do
  # The seeds stay as they are; what a run adds goes to a scratch copy.
  corpus=$(mktemp -d)
  cp "$source_dir/fuzz/corpus/$target/"* "$corpus/"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$artifacts/$target-")
  if [ -f "$source_dir/fuzz/$target.dict" ]; then
    options+=(-dict="$source_dir/fuzz/$target.dict")
  fi
  echo "=== $target: ${seconds}s"
  log=$artifacts/$target.log
  if "$build/fuzz/$target" "${options[@]}" "$corpus" >"$log" 2>&1; then
    grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::average_exec_per_sec)' "$log" || true
  else
    echo "!!! $target failed; its output is in $log" >&2
    grep -E 'ERROR|invariant broken|SUMMARY|Test unit written' "$log" >&2 || tail -20 "$log" >&2
    failed+=("$target")
  fi
  rm -rf "$corpus"
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: crashes in: ${failed[*]} (inputs in $artifacts)" >&2
  exit 1
fi
echo "fuzz.sh: no crash in $(echo $targets | wc -w) targets"

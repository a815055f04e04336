#!/usr/bin/env bash
# Configures and builds Tolvane and its tests into ./build.
#
#   bash scripts/build.sh                    the program, its tools and tests
#   bash scripts/build.sh --without-windows  into ./build-layers: the core, the
#                                            session and the command-line tools
#                                            without Qt Widgets, and their tests
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
options=()
if [ "${1-}" = "--without-windows" ]; then
    dir=build-layers
    options=(-DTOLVANE_BUILD_WINDOWS=OFF -DTOLVANE_BUILD_BENCHMARKS=OFF)
fi
# ccache lets the build without windows reuse what the normal build compiled
# (the same files with the same flags, in a folder beside it).
launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
fi
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_WERROR=ON "${launcher[@]}" \
    "${options[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds the whole project and runs every test.
#   scripts/test.sh             normal build in build/
#   scripts/test.sh --sanitize  address + undefined-behaviour sanitizers in build-sanitize/,
#                               then a short run of every fuzz target (scripts/fuzz.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

mode="${1:-}"
bash scripts/deps.sh "$mode"

# build/ is configured exactly as scripts/start.sh configures it, so a test
# run after a start builds only what the start did not need.
build=build
flags=(-DALDRABM_WERROR=ON)
if [ "$mode" = "--sanitize" ]; then
  build=build-sanitize
  flags+=(-DALDRABM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

cmake -S . -B "$build" -G Ninja "${flags[@]}"
cmake --build "$build" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
# A test that hangs fails after ten minutes instead of holding up the run.
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)"

# What an install and the .deb hold, and how the installed programs behave.
if [ "$mode" != "--sanitize" ]; then
  bash scripts/check-install.sh "$build"
fi

if [ "$mode" = "--sanitize" ]; then
  bash scripts/fuzz.sh "${ALDRABM_FUZZ_SECONDS:-20}"
fi

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/start.sh and scripts/test.sh, run in a copy of the scripts folder
# with cmake, ctest, the package installer and the programs replaced by
# stand-ins that write down how they were called:
#  - without a display start.sh says how to run the program instead and ends
#    at once, non-zero, before it installs or builds anything;
#  - with one it configures build/ exactly as test.sh does (so test.sh reuses
#    that build instead of building it again with other flags), builds only
#    the two programs, and starts the desktop program on the --demo board
#    unless given a back end.
# Usage: scripts_test.sh SOURCE_DIR
set -u
source_dir=${1:?usage: scripts_test.sh SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

tree="$work/tree"
mkdir -p "$tree/scripts" "$tree/build/bin" "$work/stubs"
cp "$source_dir/scripts/start.sh" "$source_dir/scripts/test.sh" "$tree/scripts/"
log="$work/calls"
for stub in scripts/deps.sh scripts/check-install.sh; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$stub" "$log" >"$tree/$stub"
done
for tool in cmake ctest nproc; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n[ "%s" = nproc ] && echo 4\nexit 0\n' "$tool" "$log" "$tool" >"$work/stubs/$tool"
  chmod +x "$work/stubs/$tool"
done
printf '#!/bin/sh\necho "aldrabm $*" >>"%s"\n' "$log" >"$tree/build/bin/aldrabm"
chmod +x "$tree/build/bin/aldrabm"
run() {  # run SCRIPT [ENV=VALUE...] -- ARGS...: a clean environment with the stand-ins first on PATH
  local script=$1
  shift
  local envs=()
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  : >"$log"
  env -i PATH="$work/stubs:/usr/bin:/bin" HOME="$work" "${envs[@]}" bash "$tree/scripts/$script" "$@" \
    >"$work/out" 2>&1
}

# No display.
run start.sh -- && fail "start.sh without a display ended with status 0"
[ ! -s "$log" ] || fail "start.sh without a display ran: $(cat "$log")"
for hint in "no display" "xvfb-run -a bash scripts/start.sh" "QT_QPA_PLATFORM=offscreen bash scripts/start.sh" \
  "build/bin/aldrabm-cli"; do
  grep -qF -- "$hint" "$work/out" || fail "start.sh without a display does not say \"$hint\": $(cat "$work/out")"
done

# A display (X or Wayland), or a platform chosen on purpose.
for display in DISPLAY=:99 WAYLAND_DISPLAY=wayland-0 QT_QPA_PLATFORM=offscreen; do
  run start.sh "$display" -- || fail "start.sh with $display failed: $(cat "$work/out")"
  start_configure=$(grep '^cmake -S' "$log")
  grep -qx 'cmake --build build -j 4 --target aldrabm aldrabm-cli' "$log" ||
    fail "start.sh with $display does not build just the two programs: $(cat "$log")"
  grep -qx 'aldrabm --demo' "$log" || fail "start.sh with $display does not start the --demo board: $(cat "$log")"
done
run start.sh DISPLAY=:99 -- --port-backend ppdev || fail "start.sh --port-backend ppdev failed"
grep -qx 'aldrabm --port-backend ppdev' "$log" || fail "start.sh does not pass a back end of its own: $(cat "$log")"
run start.sh DISPLAY=:99 ALDRABM_PORT=ppdev -- || fail "start.sh with ALDRABM_PORT failed"
grep -Eqx 'aldrabm ?' "$log" || fail "start.sh does not leave the choice to ALDRABM_PORT: $(cat "$log")"

# test.sh configures build/ the same way.
run test.sh -- || fail "test.sh failed: $(cat "$work/out")"
test_configure=$(grep '^cmake -S' "$log")
[ -n "$start_configure" ] && [ "$start_configure" = "$test_configure" ] ||
  fail "start.sh configures \"$start_configure\", test.sh \"$test_configure\""
grep -q '^cmake --build build ' "$log" || fail "test.sh does not build in build/: $(cat "$log")"
echo PASS

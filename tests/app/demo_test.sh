#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# --demo runs the desktop program on a virtual Aldra Pro whose flash is kept
# in board-aldra-pro.bin in the program's files folder, as the desktop entry's
# "Try on a virtual board" starts it; the box that says no port driver is
# there tells how to start that.
# Usage: demo_test.sh PATH_TO_ALDRABM
set -u
program=${1:?usage: demo_test.sh PATH_TO_ALDRABM}
cli="$(dirname "$program")/aldrabm-cli"

work=$(mktemp -d)
app_pid=""
trap '[ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; [ -s "$work/app.log" ] && sed 's/^/    /' "$work/app.log" >&2; exit 1; }
export QT_QPA_PLATFORM=offscreen
unset ALDRABM_PORT

# No port driver: the message names the reasons, then the way to a virtual board.
ALDRABM_HOME="$work" "$program" --port-backend ppdev >"$work/app.log" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "without a port driver the program ended with $status, not 1"
grep -qF "Port driver not available." "$work/app.log" || fail "no \"Port driver not available.\""
grep -qF 'choose "Try on a virtual board" in the menu of its desktop entry (right-click its icon), or run: aldrabm --demo' \
  "$work/app.log" || fail "the message does not say how to try the program on a virtual board"

# --demo is a back end of its own: not together with another one.
ALDRABM_HOME="$work" "$program" --demo --port-backend sim:orvik-pro >"$work/app.log" 2>&1
status=$?
[ "$status" -eq 2 ] || fail "--demo with --port-backend ended with $status, not 2"
grep -qF -- "--demo runs on a virtual board of its own; leave out --port-backend" "$work/app.log" ||
  fail "--demo with --port-backend is not refused by name"
# The value of --trace is never taken for the option: the program runs on the
# named back end (here none at all) and writes its trace to a file "--demo".
(cd "$work" && ALDRABM_HOME="$work" "$program" --port-backend ppdev --trace --demo >"$work/app.log" 2>&1)
status=$?
[ "$status" -eq 1 ] || fail "\"--trace --demo\" took --demo for the option (status $status)"

# Two runs of --demo: the first makes the board's file in the files folder,
# with the board's 1 MB; the second finds what a command wrote there.
run_demo() {
  rm -f "$work/home/aldrabm.ini"  # written anew once the program has started
  ALDRABM_HOME="$work/home" "$program" --demo >"$work/app.log" 2>&1 &
  app_pid=$!
  for _ in $(seq 1 150); do
    grep -qs UpdateURL "$work/home/aldrabm.ini" && [ -s "$work/home/board-aldra-pro.bin" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$app_pid" 2>/dev/null
  wait "$app_pid"
  status=$?
  app_pid=""
  [ "$status" -eq 0 ] || fail "--demo ended with status $status"
}
mkdir -p "$work/home"
run_demo
board="$work/home/board-aldra-pro.bin"
[ -f "$board" ] || fail "--demo made no board-aldra-pro.bin in the files folder"
[ "$(stat -c %s "$board")" -ge $((1024 * 1024)) ] || fail "the demo board's file holds less than its 1 MB flash"
# The command line reads the same board: the demo board is an ordinary
# virtual Aldra Pro kept in that file.
ALDRABM_HOME="$work/home" "$cli" --port-backend "sim:aldra-pro:$board" detect >"$work/cli.log" 2>&1 ||
  fail "aldrabm-cli finds no board in the demo's file: $(cat "$work/cli.log")"
grep -qi "aldra pro\|aldra-pro" "$work/cli.log" || fail "the demo's file is no Aldra Pro: $(cat "$work/cli.log")"
printf 'persist' | dd of="$board" bs=1 seek=16 conv=notrunc status=none
run_demo
[ "$(dd if="$board" bs=1 skip=16 count=7 status=none)" = persist ] ||
  fail "a second --demo did not keep the board's flash from the first"
echo PASS

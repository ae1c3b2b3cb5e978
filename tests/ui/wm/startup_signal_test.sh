#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The desktop program under a real X server with a window manager: a
# termination signal that comes while a start-up message is shown (here: a
# virtual board whose file cannot be kept) closes the message and ends the
# program, with the failed start's exit code, instead of waiting for a click.
# Usage: startup_signal_test.sh PATH_TO_ALDRABM
set -u

program=${1:?usage: startup_signal_test.sh PATH_TO_ALDRABM}
source "$(dirname "$0")/../../support/xvfb.sh"
need_tools Xvfb openbox xdotool xprop
cleanup_signal=KILL
start_desktop
mkdir -p "$work/home"

for signal in TERM INT; do
  ALDRABM_HOME="$work/home" QT_QPA_PLATFORM=xcb "$program" \
    --port-backend "sim:aldra-pro:$work/no-such-folder/board.bin" >"$work/app.log" 2>&1 &
  app_pid=$!
  wait_for 150 sh -c "xdotool search --all --onlyvisible --pid $app_pid --name . >/dev/null" ||
    fail "no start-up message appeared"
  kill -"$signal" "$app_pid"
  wait_for 50 sh -c "! kill -0 $app_pid 2>/dev/null || ps -o stat= -p $app_pid | grep -q Z" ||
    fail "the program did not end on SIG$signal while its start-up message was shown"
  wait "$app_pid"
  status=$?
  app_pid=""
  [ "$status" -eq 2 ] || fail "the program ended with status $status after SIG$signal, not the failed start's 2"
done
echo "PASS"

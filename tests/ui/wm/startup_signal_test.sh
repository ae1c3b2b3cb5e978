#!/usr/bin/env bash
# The desktop program under a real X server with a window manager: a
# termination signal that comes while a start-up message is shown (here: a
# virtual board whose file cannot be kept) closes the message and ends the
# program, with the failed start's exit code, instead of waiting for a click.
# Usage: startup_signal_test.sh PATH_TO_ALDRABM
set -u

program=${1:?usage: startup_signal_test.sh PATH_TO_ALDRABM}
for tool in Xvfb openbox xdotool xprop; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing; scripts/deps.sh installs it" >&2; exit 1; }
done
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

work=$(mktemp -d)
xvfb_pid="" wm_pid="" app_pid=""
cleanup() {
  for pid in $app_pid $wm_pid $xvfb_pid; do
    kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -s "$work/app.log" ] && { echo "--- the program's output:" >&2; tail -n 40 "$work/app.log" >&2; }
  exit 1
}
wait_for() {  # polls a command for up to $1 tenths of a second
  local tenths=$1
  shift
  for ((i = 0; i < tenths; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for 100 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" "$work/home" && chmod 700 "$XDG_RUNTIME_DIR"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
wait_for 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "openbox did not start"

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

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The desktop program under a real X server with a window manager (Xvfb and
# openbox): what the window system sees of the program's windows, which the
# offscreen tests cannot see.
#   - every window's _NET_WM_NAME is exactly its caption;
#   - the progress window is transient for the window that runs the operation
#     and stays above it when that window is clicked;
#   - neither the main window nor the erase dialog closes under a running
#     operation, not even through the window manager;
#   - after an operation the main window's title is its caption again;
#   - a termination signal during an operation aborts it and ends the program.
# Usage: wm_test.sh PATH_TO_ALDRABM
set -u

program=${1:?usage: wm_test.sh PATH_TO_ALDRABM}
source "$(dirname "$0")/../../support/xvfb.sh"
need_tools Xvfb openbox xdotool xprop wmctrl xwininfo

# ---------------------------------------------------------------- X server and window manager
start_desktop

# ---------------------------------------------------------------- helpers on windows
net_name() { xprop -id "$1" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'; }
transient_for() { xprop -id "$1" WM_TRANSIENT_FOR | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p'; }
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
# Position of window $2 in the window manager's stacking list (bottom first).
stack_index() {
  xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //' | tr ',' '\n' | tr -d ' ' | grep -n -x "$(hex "$1")" | cut -d: -f1
}
expect_name() {
  local got
  got=$(net_name "$1")
  [ "$got" = "$2" ] || fail "window $1 is titled \"$got\", expected \"$2\""
}
# Enter in window $1, once the window manager has given it the focus.
press_return() {
  xdotool windowactivate --sync "$1" 2>/dev/null
  sleep 0.3
  xdotool key Return
}
name_is() { [ "$(net_name "$1")" = "$2" ]; }
# The title of window $1 matches the extended regular expression $2 whole.
name_matches() { [[ $(net_name "$1") =~ ^$2$ ]]; }

start_program() {
  ALDRABM_HOME="$work/home" QT_QPA_PLATFORM=xcb "$program" --port-backend "$1" >"$work/app.log" 2>&1 &
  app_pid=$!
  main=""
  wait_for 150 sh -c "xdotool search --all --onlyvisible --pid $app_pid --name '^Orvik BIOS Manager v0.1 - Beta\$' >/dev/null" ||
    fail "no main window titled exactly \"Orvik BIOS Manager v0.1 - Beta\" ($(xdotool search --all --pid "$app_pid" --name . getwindowname %@ 2>/dev/null | tr '\n' '|'))"
  main=$(find_window "Orvik BIOS Manager v0.1 - Beta")
}
mkdir -p "$work/home"

# Main window buttons, in main-window coordinates (group box + button + half a button).
read_x=$((4 + 6 + 16)) read_y=$((60 + 13 + 16))
erase_x=$((4 + 72 + 16)) erase_y=$((60 + 13 + 16))

# ---------------------------------------------------------------- a finished operation
# A Read runs to its end: the notice carries the application title, and the
# main window's title is its caption again afterwards.
start_program "sim:aldra-pro"
notice=""
for ((t = 0; t < 40; t++)); do
  [ -n "$notice" ] && break
  click "$main" "$read_x" "$read_y"  # opens once the board is detected
  sleep 0.25
  notice=$(find_window "Orvik BIOS Manager")
done
[ -n "$notice" ] || fail "Read brought no notice titled exactly \"Orvik BIOS Manager\""
press_return "$notice"
wait_for 50 sh -c "! xwininfo -id $notice 2>/dev/null | grep -q IsViewable" || fail "the notice did not close: $(xdotool getactivewindow) $notice $(xdotool search --all --onlyvisible --pid $app_pid --name . getwindowname %@ | tr "\n" "|")"
expect_name "$main" "Orvik BIOS Manager v0.1 - Beta"
kill -TERM "$app_pid"
wait_for 100 sh -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end on SIGTERM"
wait "$app_pid"
status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
app_pid=""

# ---------------------------------------------------------------- an erase that outlasts the test
# A chip that stays busy past its limit fails the erase, so the long erase is
# a board whose clock keeps pace with the wall clock: its erase takes seconds a
# sector, as on a real port, longer than what follows, which aborts it.
start_program "sim:aldra-pro,pace=1"
erase=""
for ((t = 0; t < 40; t++)); do
  [ -n "$erase" ] && break
  click "$main" "$erase_x" "$erase_y"
  sleep 0.25
  erase=$(find_window "Erase")
done
[ -n "$erase" ] || fail "no erase dialog titled exactly \"Erase\""
[ "$(transient_for "$erase")" = "$(hex "$main")" ] || fail "the erase dialog is not transient for the main window"

click "$erase" $((190 + 37)) $((120 + 12))  # Erase
wait_for 50 sh -c "xdotool search --all --onlyvisible --pid $app_pid --name '^Erase Flash Memory\$' >/dev/null" ||
  fail "no progress window titled exactly \"Erase Flash Memory\""
progress=$(find_window "Erase Flash Memory")
[ "$(transient_for "$progress")" = "$(hex "$erase")" ] ||
  fail "the progress window is transient for $(transient_for "$progress"), not for the erase dialog $(hex "$erase")"
wait_for 50 name_matches "$main" "ALDRABM: [0-9]+%" || fail "the main window is titled \"$(net_name "$main")\" during the erase"

# A click on the erase dialog raises it, but the progress window stays above it.
click "$erase" 150 30
sleep 0.5
[ "$(stack_index "$progress")" -gt "$(stack_index "$erase")" ] || fail "the erase dialog was raised over the progress window: $(stack_index "$progress") $(stack_index "$erase") $(hex $progress) $(hex $erase) $(xprop -root _NET_CLIENT_LIST_STACKING)"
viewable "$progress" || fail "the progress window is not visible"

# The window manager's close box: nothing closes under the running erase.
wmctrl -i -c "$(hex "$main")"
wmctrl -i -c "$(hex "$erase")"
sleep 1
kill -0 "$app_pid" 2>/dev/null || fail "the program ended while the erase ran"
viewable "$main" || fail "the main window closed under the running erase"
viewable "$erase" || fail "the erase dialog closed under the running erase"
viewable "$progress" || fail "the progress window went while the erase ran"

# Abort: the question is titled exactly "Confirm"; afterwards the main window
# has its caption back and the erase dialog stays for another try.
click "$progress" $((233 + 37)) $((63 + 12))
wait_for 50 sh -c "xdotool search --all --onlyvisible --pid $app_pid --name '^Confirm\$' >/dev/null" ||
  fail "no question titled exactly \"Confirm\" ($(xdotool search --all --onlyvisible --pid "$app_pid" --name . getwindowname %@ 2>/dev/null | tr '\n' '|'))"
confirm=$(find_window "Confirm")
press_return "$confirm"
wait_for 50 sh -c "! xwininfo -id $progress | grep -q IsViewable" || fail "the progress window stayed after the abort"
wait_for 20 name_is "$main" "Orvik BIOS Manager v0.1 - Beta" ||
  fail "after the abort the main window is titled \"$(net_name "$main")\""
viewable "$erase" || fail "the erase dialog closed after the abort"

# A termination signal during an erase aborts it and ends the program, as a
# stop (exit code 4): the board may be left partly erased.
click "$erase" $((190 + 37)) $((120 + 12))
wait_for 50 sh -c "xwininfo -id $progress | grep -q IsViewable" || fail "the second erase showed no progress window"
kill -TERM "$app_pid"
wait_for 100 sh -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end on SIGTERM during the erase"
wait "$app_pid"
status=$?
[ "$status" -eq 4 ] || fail "the program ended with status $status after SIGTERM during the erase"
app_pid=""
echo "PASS"

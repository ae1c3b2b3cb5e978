#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What a question or a signal must never lose, under a real X server with a
# window manager (Xvfb and openbox), typed and clicked as a user does:
#   - a termination signal (TERM, HUP) during a Flash stops it at the next
#     abort check: the program ends with exit code 4, the board is as the
#     stop left it (here, in the read that keeps the backup: untouched), and
#     the debug log says so, as the window would have: nothing was changed;
#   - "Save changes to a file?" answered Yes for an image with an empty bank
#     saves no shortened file: it says why, and the Read asked for does not
#     happen;
#   - New (Ctrl+N) asks before it drops a changed image; Escape keeps it;
#   - a termination signal between operations ends the program with exit
#     code 0 and asks nothing.
# Usage: lost_work_test.sh PATH_TO_ALDRABM
set -u

program=${1:?usage: lost_work_test.sh PATH_TO_ALDRABM}
source "$(dirname "$0")/../../support/xvfb.sh"
need_tools Xvfb openbox xdotool xprop xwininfo cmp
fail_details() { echo "--- the program's windows: $(windows)"; }
start_desktop

for n in 1 2 3 4; do make_bios "$work/b$n.bin" "10$n" && make_bios "$work/n$n.bin" "14$n"; done
cat "$work"/b1.bin "$work"/b2.bin "$work"/b3.bin "$work"/b4.bin >"$work/board.orig"
cat "$work"/n1.bin "$work"/n2.bin "$work"/n3.bin "$work"/n4.bin >"$work/new.bin"

# Buttons in main-window coordinates (group box + button + half a button).
open_at=(59 33) read_at=(26 89) flash_at=(59 89) clear_at=(92 145) bank2_at=(300 55)

# Starts the program on board $1 (a back-end spec) with its own home.
start_program() {
  rm -rf "$work/home" && mkdir -p "$work/home"
  ALDRABM_HOME="$work/home" QT_QPA_PLATFORM=xcb "$program" -debug --port-backend "$1" >"$work/app.log" 2>&1 &
  app_pid=$!
  main=$(await_window "Orvik BIOS Manager v0.1 - Beta") || exit 1
}
# Opens image $1 through the Open button's file dialog.
open_image() {
  click "$main" "${open_at[@]}"
  sleep 1
  local dialog
  dialog=$(xdotool getactivewindow)
  [ "$dialog" != "$main" ] || fail "Open opened no file dialog"
  choose_file "$dialog" "$1"
  wait_for 50 sh -c "[ \"\$(xdotool getactivewindow)\" = '$main' ]" || fail "the file dialog stayed open"
}
# Waits for the program to end and checks its exit code against $1.
expect_exit() {
  wait_for 150 sh -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end: $2"
  wait "$app_pid"
  local code=$?
  app_pid=""
  [ "$code" -eq "$1" ] || fail "exit code $code, not $1: $2"
}

# ---------------------------------------------------------------- a signal during a Flash
for signal in TERM HUP; do
  cp "$work/board.orig" "$work/board.bin"
  # Paced, the board works at a real port's speed: the Flash is still reading
  # what it keeps as the backup when the signal comes.
  start_program "sim:aldra-pro,pace=1:$work/board.bin"
  open_image "$work/new.bin"
  confirm=""
  for ((t = 0; t < 40; t++)); do
    click "$main" "${flash_at[@]}"  # enabled once the board is detected
    sleep 0.25
    confirm=$(find_window "Confirm")
    [ -n "$confirm" ] && break
  done
  [ -n "$confirm" ] || fail "Flash asked nothing"
  keys "$confirm" Return
  await_window "Write Flash Memory" >/dev/null || exit 1
  sleep 1
  kill -"$signal" "$app_pid"
  expect_exit 4 "SIG$signal during a Flash"
  cmp -s -n 1048576 "$work/board.bin" "$work/board.orig" || fail "SIG$signal during the Flash's first read changed the board"
  grep -q "stopped the operation under way. Stopped before the board was changed: it holds what it held." \
    "$work/home/debug_log.txt" || fail "the debug log does not tell of the stop after SIG$signal"
done

# ---------------------------------------------------------------- the question's Yes with an empty bank
cp "$work/board.orig" "$work/board.bin"
start_program "sim:aldra-pro:$work/board.bin"
open_image "$work/new.bin"
# The list shows the opened banks once the dialog has gone and the window
# has drawn them.
sleep 1
click "$main" "${bank2_at[@]}"
sleep 0.5
click "$main" "${clear_at[@]}"
sleep 0.5
ls "$work" >"$work/files.before"
ask=""
for ((t = 0; t < 40; t++)); do
  click "$main" "${read_at[@]}"
  sleep 0.25
  ask=$(find_window "Confirm")
  [ -n "$ask" ] && break
done
[ -n "$ask" ] || fail "Read of a changed image asked nothing"
keys "$ask" Return  # Yes
warning=$(await_window "Warning") || exit 1
keys "$warning" Return
wait_for 50 gone "$warning" || fail "the warning stayed open"
sleep 0.5
[ "$(xdotool getactivewindow)" = "$main" ] || fail "a save dialog opened for an image with an empty bank"
shown "Read Flash Memory" && fail "the Read went on after the save was refused"
ls "$work" | cmp -s - "$work/files.before" || fail "a file was written: $(ls "$work" | comm -13 "$work/files.before" -)"

# ---------------------------------------------------------------- New asks; Escape keeps the image
keys "$main" ctrl+n
ask=$(await_window "Confirm") || exit 1
keys "$ask" Escape
wait_for 50 gone "$ask" || fail "Escape did not close the question"
# Still changed: the same question comes again.
keys "$main" ctrl+n
ask=$(await_window "Confirm") || exit 1
keys "$ask" Escape
wait_for 50 gone "$ask" || fail "Escape did not close the question the second time"

# ---------------------------------------------------------------- a signal between operations
kill -TERM "$app_pid"
expect_exit 0 "SIGTERM between operations"
cmp -s -n 1048576 "$work/board.bin" "$work/board.orig" || fail "the board changed"
echo "PASS"

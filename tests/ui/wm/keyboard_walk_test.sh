#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every step of a board's work by keyboard alone, under a real X server with a
# window manager (Xvfb and openbox), typed as a user types them (xdotool key,
# no mouse at all), on the Aldra Pro and then on the Aldra Lite:
#   - Ctrl+O and the file name typed into the file dialog open an image;
#   - Tab reaches the picture buttons;
#   - F6 flashes it (its question answered by Return): the board holds the image;
#   - F8 verifies it;
#   - F5 reads the board and Ctrl+S saves the read image: the file holds what
#     the board holds;
#   - F7 opens the erase dialog, which erases every bank by keyboard: the
#     board reads all 0xFF.
# Screenshots of a focused picture button, the progress window and the erase
# dialog go to $ALDRABM_SHOTS (a folder of its own unless set); the test
# fails when one cannot be taken, and names the folder at the end.
# Usage: keyboard_walk_test.sh PATH_TO_ALDRABM
set -u

program=${1:?usage: keyboard_walk_test.sh PATH_TO_ALDRABM}
source "$(dirname "$0")/../../support/xvfb.sh"
need_tools Xvfb openbox xdotool xprop xwininfo import cmp
fail_details() {
  echo "--- the program's windows: $(windows)"
  [ -s "$work/home/debug_log.txt" ] && { echo "--- its debug log:"; tail -n 20 "$work/home/debug_log.txt"; }
  import -window root "$shots/failure.png" 2>/dev/null && echo "--- the screen: $shots/failure.png"
}
shots=${ALDRABM_SHOTS:-$(mktemp -d)}
mkdir -p "$shots" || fail "no folder $shots for the screenshots"
start_desktop

# ---------------------------------------------------------------- helpers
# A screenshot of the whole screen as $shots/$1.png.
shot() {
  import -window root "$shots/$1.png" 2>"$work/import.log" && [ -s "$shots/$1.png" ] ||
    fail "no screenshot $1.png: $(cat "$work/import.log")"
}
# Keys into the main window once the window manager has given it the focus.
main_keys() { keys "$main" "$@"; }
# The notice an operation ends with: Return closes it. A flash of the Aldra
# Lite takes a while, most of all in a sanitizer build on a busy machine:
# four minutes at the most.
long=2400
take_notice() {
  local notice
  notice=$(await_window "Orvik BIOS Manager" "$long") || exit 1
  keys "$notice" Return
  wait_for 50 gone "$notice" || fail "Return did not close the notice after $1"
}
# Presses key $1 in the main window until the window titled $2 shows (the
# board commands open once the board is found) and prints its id.
press_until() {
  local t
  for ((t = 0; t < 40; t++)); do
    main_keys "$1"
    wait_for 5 shown "$2" && break
  done
  await_window "$2"
}
# The progress window of an operation titled $1, shot as $2 while it shows:
# once on each board is enough, and an operation may be over before it shows.
progress_shot=""
shoot_progress() {
  [ -n "$progress_shot" ] && return 0
  wait_for 50 shown "$1" || return 0  # over before it could be seen
  shot "$2"
  shown "$1" && progress_shot=$2
  return 0
}
flash_of() { head -c "$flash_size" "$work/board.bin"; }
all_ff() { [ -z "$(flash_of | tr -d '\377' | head -c 1)" ]; }

walk() {
  local kind=$1 spec=$2 dialog confirm erase
  shift 2
  local name=${kind#aldra-}
  progress_shot=""
  # The image: the BIOS files given, one after another, the whole flash.
  cat "$@" >"$work/image-$name.bin"
  flash_size=$(stat -c %s "$work/image-$name.bin")
  # The board holds another image before: a flash of one value reads as a
  # stuck data line.
  tail -c "$flash_size" "$work/old.bin" >"$work/board.bin"

  ALDRABM_HOME="$work/home" QT_QPA_PLATFORM=xcb "$program" --port-backend "sim:$kind,$spec:$work/board.bin" \
    >"$work/app.log" 2>&1 &
  app_pid=$!
  main=$(await_window "Orvik BIOS Manager v0.1 - Beta") || exit 1

  # ---- Ctrl+O, the file name typed
  main_keys ctrl+o
  dialog=$(await_window "Open") || exit 1
  choose_file "$dialog" "$work/image-$name.bin"
  wait_for 50 gone "$dialog" || fail "$kind: the file dialog did not take image-$name.bin"
  echo "$(date +%T) $kind: image opened"

  # ---- Tab from the port box to the first picture button, New
  main_keys Tab
  sleep 0.5
  shot "$name-1-focused-button"

  # ---- F6: Flash, its question answered by Return (Yes)
  confirm=$(press_until F6 "Confirm") || exit 1
  keys "$confirm" Return
  shoot_progress "Write Flash Memory" "$name-2-progress"
  take_notice "$kind: Flash"
  flash_of | cmp -s - "$work/image-$name.bin" || fail "$kind: after Flash the board does not hold the image"

  echo "$(date +%T) $kind: flashed"
  # ---- F8: Verify
  main_keys F8
  shoot_progress "Verify Flash Memory" "$name-3-progress"
  take_notice "$kind: Verify"
  flash_of | cmp -s - "$work/image-$name.bin" || fail "$kind: Verify changed the board"

  echo "$(date +%T) $kind: verified"
  # ---- F5: Read, then Ctrl+S saves the read image under a name typed
  main_keys F5
  shoot_progress "Read Flash Memory" "$name-4-progress"
  take_notice "$kind: Read"
  main_keys ctrl+s
  wait_for 50 sh -c "[ \"\$(xdotool getactivewindow)\" != '$main' ]" || fail "$kind: Ctrl+S opened no file dialog"
  dialog=$(xdotool getactivewindow)
  choose_file "$dialog" "$work/read-$name.bin"
  wait_for 50 test -s "$work/read-$name.bin" || fail "$kind: Ctrl+S wrote no read-$name.bin"
  wait_for 50 gone "$dialog" || fail "$kind: the save dialog stayed open"
  sleep 0.3
  flash_of | cmp -s - "$work/read-$name.bin" || fail "$kind: the saved read is not what the board holds"

  echo "$(date +%T) $kind: read and saved"
  # ---- F7: the erase dialog, every bank: Shift+Tab from Cancel is Erase.
  # Last: a read of the erased board is banks without data, which no Save
  # takes.
  erase=$(press_until F7 "Erase") || exit 1
  shot "$name-5-erase-dialog"
  keys "$erase" shift+Tab
  sleep 0.3
  shot "$name-6-erase-button-focused"
  xdotool key space
  shoot_progress "Erase Flash Memory" "$name-7-progress"
  take_notice "$kind: Erase"
  wait_for "$long" gone "$erase" || fail "$kind: the erase dialog stayed open after its erase"
  all_ff || fail "$kind: after Erase the board does not read all 0xFF"
  [ -n "$progress_shot" ] || fail "$kind: every operation was over before its progress window could be shot"

  kill -TERM "$app_pid"
  wait_for 100 sh -c "! kill -0 $app_pid 2>/dev/null" || fail "$kind: the program did not end on SIGTERM"
  wait "$app_pid"
  app_pid=""
}

for n in 1 2 3 4; do make_bios "$work/p$n.bin" "10$n"; make_bios "$work/o$n.bin" "14$n"; done
cat "$work"/o1.bin "$work"/o2.bin "$work"/o3.bin "$work"/o4.bin >"$work/old.bin"
make_bios "$work/l1.bin" 111 524288
make_bios "$work/l2.bin" 112 524288
mkdir -p "$work/home"
# Unpaced, with short erases: the walk is under test, not the chip's timing.
walk aldra-pro sector-erase=2000 "$work"/p1.bin "$work"/p2.bin "$work"/p3.bin "$work"/p4.bin
walk aldra-lite chip-erase=20000 "$work"/l1.bin "$work"/l2.bin

echo "screenshots: $shots"
ls "$shots"
echo "PASS"

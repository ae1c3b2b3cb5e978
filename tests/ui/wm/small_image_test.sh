#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A small image opened into a bank by keyboard alone, under a real X server
# with a window manager (Xvfb and openbox):
#   - Shift+Tab and Down select the first bank, Ctrl+Shift+O opens the file
#     dialog, and the name of a 128 KB Intel HEX file typed there asks how
#     the image fills its 256 KB bank;
#   - Alt+T answers "At the top": the question closes, the bank list shows
#     the file's bank, and Ctrl+Shift+S saves that bank as 128 KB of 0xFF
#     followed by the image.
# Screenshots of the question and of the window after it go to
# $ALDRABM_SHOTS (a folder of its own unless set).
# Usage: small_image_test.sh PATH_TO_ALDRABM
set -u

program=${1:?usage: small_image_test.sh PATH_TO_ALDRABM}
source "$(dirname "$0")/../../support/xvfb.sh"
need_tools Xvfb openbox xdotool xwininfo import cmp srec_cat
shots=${ALDRABM_SHOTS:-$(mktemp -d)}
mkdir -p "$shots" || fail "no folder $shots for the screenshots"
fail_details() {
  echo "--- the program's windows: $(windows)"
  import -window root "$shots/failure.png" 2>/dev/null && echo "--- the screen: $shots/failure.png"
}
shot() {
  import -window root "$shots/$1.png" 2>"$work/import.log" && [ -s "$shots/$1.png" ] ||
    fail "no screenshot $1.png: $(cat "$work/import.log")"
}
start_desktop

make_bios "$work/old.bin" 101 131072
srec_cat "$work/old.bin" -binary -o "$work/old.hex" -intel || fail "srec_cat made no old.hex"
{ head -c 131072 /dev/zero | tr '\0' '\377'; cat "$work/old.bin"; } >"$work/expected.bin"
mkdir -p "$work/home"
ALDRABM_HOME="$work/home" QT_QPA_PLATFORM=xcb "$program" --port-backend "sim:aldra-pro:$work/board.bin" \
  >"$work/app.log" 2>&1 &
app_pid=$!
main=$(await_window "Orvik BIOS Manager v0.1 - Beta") || exit 1

# The port box has the focus; one Shift+Tab reaches the bank list, Down
# selects its first bank.
keys "$main" shift+Tab Down ctrl+shift+o
dialog=$(await_window "Open") || exit 1
choose_file "$dialog" "$work/old.hex"
wait_for 50 gone "$dialog" || fail "the file dialog did not take old.hex"
question=$(await_window "Confirm") || exit 1
sleep 0.5
shot "1-fill-question"
keys "$question" alt+t
wait_for 50 gone "$question" || fail "Alt+T did not answer the question"
sleep 0.5
shot "2-bank-filled"

keys "$main" Down ctrl+shift+s
wait_for 50 sh -c "[ \"\$(xdotool getactivewindow)\" != '$main' ]" || fail "Ctrl+Shift+S opened no file dialog"
dialog=$(xdotool getactivewindow)
choose_file "$dialog" "$work/bank1.bin"
wait_for 50 test -s "$work/bank1.bin" || fail "Ctrl+Shift+S wrote no bank1.bin"
sleep 0.3
cmp -s "$work/bank1.bin" "$work/expected.bin" || fail "the saved bank is not the image at the top of 0xFF"
echo "screenshots in $shots"
echo "PASS"

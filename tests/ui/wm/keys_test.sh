#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The keys of the desktop program's questions under a real X server with a
# window manager (Xvfb and openbox), typed as a user types them (xdotool):
#   - Tab then Return in a question presses the button the focus moved to, so
#     the question that changes a board or a file answers "No" and nothing
#     changes: Flash, the erase dialog, replacing a file on Save and
#     overwriting banks with a bank file;
#   - Return alone presses the default button (the file is replaced then);
#   - fixed-size dialogs carry the window-manager hints of a fixed size: the
#     window manager offers no maximise action for them.
# Usage: keys_test.sh PATH_TO_ALDRABM
set -u

program=${1:?usage: keys_test.sh PATH_TO_ALDRABM}
source "$(dirname "$0")/../../support/xvfb.sh"
need_tools Xvfb openbox xdotool xprop xwininfo wmctrl cmp
fail_details() { echo "--- the program's windows: $(windows)"; }
start_desktop

# ---------------------------------------------------------------- helpers
# Nothing titled $1 shows up within two seconds.
expect_none() {
  for ((t = 0; t < 20; t++)); do
    shown "$1" && fail "$2"
    sleep 0.1
  done
}

for n in 1 2 3 4; do make_bios "$work/b$n.bin" "10$n"; done
make_bios "$work/other.bin" 150
cat "$work"/b1.bin "$work"/b2.bin "$work"/b3.bin "$work"/b4.bin >"$work/board.bin"
cp "$work/board.bin" "$work/board.orig"

mkdir -p "$work/home"
ALDRABM_HOME="$work/home" QT_QPA_PLATFORM=xcb "$program" --port-backend "sim:aldra-pro:$work/board.bin" \
  >"$work/app.log" 2>&1 &
app_pid=$!
main=$(await_window "Orvik BIOS Manager v0.1 - Beta")
expect_fixed "$main" "the main window"

# Buttons in main-window coordinates (group box + button + half a button).
read_at=(26 89) flash_at=(59 89) erase_at=(92 89)
save_at=(92 33) bank_open_at=(26 145)

# ---------------------------------------------------------------- Read: the image holds the board's four banks
notice=""
for ((t = 0; t < 40; t++)); do
  [ -n "$notice" ] && break
  click "$main" "${read_at[@]}"  # opens once the board is detected
  sleep 0.25
  notice=$(find_window "Orvik BIOS Manager")
done
[ -n "$notice" ] || fail "Read brought no notice"
keys "$notice" Return
wait_for 50 gone "$notice" || fail "Return did not close the notice"

# ---------------------------------------------------------------- Flash: Tab, Return is Cancel
click "$main" "${flash_at[@]}"
confirm=$(await_window "Confirm")
expect_fixed "$confirm" "the Flash question"
keys "$confirm" Tab Return
wait_for 50 gone "$confirm" || fail "the Flash question stayed open after Tab, Return"
expect_none "Write Flash Memory" "Tab then Return in the Flash question flashed the board"
expect_none "Orvik BIOS Manager" "Tab then Return in the Flash question flashed the board"

# ---------------------------------------------------------------- Erase dialog: Tab, Return is Cancel
# The focus starts on Cancel; Tab moves it to a bank's box, where Return
# gives the default button, Cancel.
click "$main" "${erase_at[@]}"
erase=$(await_window "Erase")
expect_fixed "$erase" "the erase dialog"
keys "$erase" Tab Return
expect_none "Erase Flash Memory" "Tab then Return in the erase dialog erased the board"
wait_for 50 gone "$erase" || fail "Return with the focus on a box did not cancel the erase dialog"
# Shift+Tab from Cancel reaches Erase; Escape still cancels.
click "$main" "${erase_at[@]}"
erase=$(await_window "Erase")
keys "$erase" shift+Tab Escape
expect_none "Erase Flash Memory" "Escape in the erase dialog erased the board"
wait_for 50 gone "$erase" || fail "Escape did not close the erase dialog"

# ---------------------------------------------------------------- a bank file over a bank with data: Tab, Return is No
click "$main" 300 20  # the first bank
sleep 0.3
click "$main" "${bank_open_at[@]}"
sleep 1
open=$(xdotool getactivewindow)
[ "$open" != "$main" ] || fail "bank Open opened no file dialog"
choose_file "$open" "$work/other.bin"
confirm=$(await_window "Confirm")
keys "$confirm" Tab Return
wait_for 50 gone "$confirm" || fail "the overwrite question stayed open after Tab, Return"
# Whether the bank stayed shows in the file the image is saved to below.

# ---------------------------------------------------------------- Save over an existing file: Tab, Return is No
# The image saved at the end holds the board's four banks as read: the bank
# file above did not replace the first.
printf 'old contents\n' >"$work/existing.bin"
cp "$work/existing.bin" "$work/existing.orig"
click "$main" "${save_at[@]}"
sleep 1
save=$(xdotool getactivewindow)
[ "$save" != "$main" ] || fail "Save opened no file dialog"
choose_file "$save" "$work/existing.bin"
warning=$(await_window "Warning")
expect_fixed "$warning" "the replace question"
keys "$warning" Tab Return
wait_for 50 gone "$warning" || fail "the replace question stayed open after Tab, Return"
sleep 0.5
cmp -s "$work/existing.bin" "$work/existing.orig" || fail "Tab then Return in the replace question replaced the file"
# The file dialog is back for another name; Return alone answers Yes.
save=$(xdotool getactivewindow)
choose_file "$save" "$work/existing.bin"
warning=$(await_window "Warning")
keys "$warning" Return
wait_for 50 sh -c "cmp -s '$work/existing.bin' '$work/board.orig'" ||
  fail "Return in the replace question did not replace the file with the image"

kill -TERM "$app_pid"
wait_for 100 sh -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end on SIGTERM"
wait "$app_pid"
app_pid=""
echo "PASS"

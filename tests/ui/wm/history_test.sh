#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What the desktop program keeps of a board and shows of its bytes, under a
# real X server with a window manager (Xvfb and openbox), driven as a user
# drives it: the picture buttons clicked, every question and window answered
# by keyboard (xdotool).
#   - Flash keeps what the board held before it in a backup;
#   - the History window restores its newest backup by keyboard;
#   - the erase dialog erases the one bank chosen by keyboard and keeps it;
#   - a write that another process left unfinished is named at the next start,
#     and Return in that notice writes back what its range held;
#   - View and Compare with board open from the bank list by key, and F8
#     goes to the one byte the board holds differently;
#   - the view of a 1 MB bank goes to its end and stays usable.
# What the script checks is what it can see: window titles, files, exit codes
# and the command line's history. Where python3 with tkinter is installed, it
# also reads the hex view's cells through the clipboard (Ctrl+C copies the
# current cell).
# Usage: history_test.sh PATH_TO_ALDRABM
set -u

program=${1:?usage: history_test.sh PATH_TO_ALDRABM}
cli_program="$(dirname "$program")/aldrabm-cli"
source "$(dirname "$0")/../../support/xvfb.sh"
need_tools Xvfb openbox xdotool xprop xwininfo wmctrl cmp
[ -x "$cli_program" ] || { echo "FAIL: $cli_program is missing; it is built beside the program" >&2; exit 1; }
fail_details() { echo "--- the program's windows: $(windows)"; }
start_desktop

# ---------------------------------------------------------------- helpers
alive() { kill -0 "$app_pid" 2>/dev/null; }
# A window of the program besides the main window, titled or not: a pop-up
# menu carries no WM_NAME.
menu_shown() { xdotool search --all --onlyvisible --pid "$app_pid" --classname . 2>/dev/null | grep -qvx "$main"; }
# Closes window $1 with the keys that follow and waits until it has gone.
close_with() {
  local window=$1 what=$2
  shift 2
  keys "$window" "$@"
  wait_for 50 gone "$window" || fail "$* did not close $what"
}
# The notice an operation ends with: Return closes it.
# A read or a write of the board takes a while, most of all in a sanitizer
# build: two minutes at the most.
long=1200
take_notice() {
  local notice
  notice=$(await_window "Orvik BIOS Manager" "$long") || exit 1
  close_with "$notice" "the notice after $1" Return
}

cli() { ALDRABM_HOME="$work/home" "$cli_program" "$@"; }
board_spec="sim:aldra-pro,sector-erase=2000:$work/board.bin"
# The flash of the board file: a write killed in the middle leaves the chip's
# state after it.
flash() { head -c 1048576 "$work/board.bin"; }
flash_is() { cmp -s <(flash) "$1"; }
# Bank $1 (256 KB, from 1) of file $2.
bank_of() { tail -c +$((($1 - 1) * 262144 + 1)) "$2" | head -c 262144; }
# The newest backup's fields in the command line's history (one object a
# line): file, first, last, command, source.
newest_backup() {
  cli --port-backend "$board_spec" history --json 2>/dev/null |
    sed -n 's/^ *{"id": 1, "file": "\([^"]*\)".*"first": "\([^"]*\)", "last": "\([^"]*\)", "command": "\([^"]*\)", "source": "\([^"]*\)".*/\1 \2 \3 \4 \5/p'
}
backup_files() { ls "$work/home/backups" 2>/dev/null | grep '\.bin$'; }

# The hex view's current cell as Ctrl+C copies it, read back through the
# clipboard; checked only where python3 can read the clipboard.
if python3 -c 'import tkinter' 2>/dev/null; then
  read_cells=1
else
  read_cells=""
  echo "note: python3 with tkinter is not installed: the hex view's cells are not read back"
fi
clipboard() { timeout 10 python3 -c 'import tkinter; t = tkinter.Tk(); t.withdraw(); print(t.clipboard_get())' 2>/dev/null; }
# Keys $2... into the hex view $1, then Ctrl+C; the copied cell must read
# as the last argument.
expect_cell() {
  local view=$1 want=${!#} got
  keys "$view" "${@:2:$#-2}" ctrl+c
  [ -n "$read_cells" ] || return 0
  got=$(clipboard)
  [ "$got" = "$want" ] || fail "after ${*:2:$#-2} the hex view's current cell reads \"$got\", not \"$want\""
}

start_program() {
  ALDRABM_HOME="$work/home" QT_QPA_PLATFORM=xcb "$program" --port-backend "$1" >"$work/app.log" 2>&1 &
  app_pid=$!
  main=$(await_window "Orvik BIOS Manager v0.1 - Beta" "$long") || exit 1
}
stop_program() {
  kill -TERM "$app_pid"
  wait_for 300 sh -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end on SIGTERM"
  wait "$app_pid"
  app_pid=""
}
# F3 on the bank that starts at bank $1 opens the view titled $2; the row is
# clicked again until it does, since a list that is still being filled
# after Open takes no click yet.
view_bank() {
  for ((t = 0; t < 10; t++)); do
    click "$main" $(bank_at "$1")
    sleep 0.3
    keys "$main" F3
    wait_for 20 shown "$2" && break
  done
  ((t > 0)) && echo "note: \"$2\" opened at F3 number $((t + 1))" >&2
  await_window "$2"
}
# Read: the image holds the board's banks (the button opens once the board
# is detected).
read_board() {
  local t
  for ((t = 0; t < 40; t++)); do
    click "$main" "${read_at[@]}"
    sleep 0.25
    shown "Read Flash Memory" || shown "Orvik BIOS Manager" && break
  done
  take_notice "Read"
}

for n in 1 2 3 4; do make_bios "$work/b$n.bin" "10$n"; done
make_bios "$work/other.bin" 150
cat "$work"/b1.bin "$work"/b2.bin "$work"/b3.bin "$work"/b4.bin >"$work/board.bin"
cp "$work/board.bin" "$work/board.orig"
mkdir -p "$work/home"

# Buttons in main-window coordinates (group box + button + half a button).
read_at=(26 89) flash_at=(59 89) erase_at=(92 89)
# The row of the bank that starts at bank $1: the list gives each 256 KB of
# a bank 35 pixels, from y = 8.
bank_at() { echo 300 $((8 + 35 * ($1 - 1) + 17)); }

start_program "$board_spec"

# ---------------------------------------------------------------- Flash keeps what the board held
read_board
# Another program writes bank 2 since: the board no longer holds the image.
cli --port-backend "$board_spec" --wait 20 -q write "$work/other.bin" --bank 2 >"$work/cli.log" 2>&1 ||
  fail "the command line's write of bank 2 failed: $(cat "$work/cli.log")"
flash >"$work/before-flash.bin"
cmp -s "$work/before-flash.bin" "$work/board.orig" && fail "the command line's write left the board as it was"
backup_files >"$work/backups.before"
click "$main" "${flash_at[@]}"
confirm=$(await_window "Confirm") || exit 1
close_with "$confirm" "the Flash question" Return
take_notice "Flash"
flash_is "$work/board.orig" || fail "after Flash the board does not hold the image that was read"
new=$(backup_files | grep -vxF -f "$work/backups.before")
[ "$(wc -l <<<"$new")" -eq 1 ] && [ -n "$new" ] || fail "Flash kept no single new backup: \"$new\""
cmp -s "$work/home/backups/$new" "$work/before-flash.bin" ||
  fail "the backup Flash kept ($new) is not what the board held before the Flash"
flash_backup=$new

# ---------------------------------------------------------------- History restores its newest backup
read -r file _ _ command _ <<<"$(newest_backup)"
[ "$file" = "$flash_backup" ] && [ "$command" = write ] ||
  fail "the newest backup is \"$file\" ($command), not the Flash's $flash_backup"
keys "$main" alt+h
history=$(await_window "History") || exit 1
# The list has the focus and its first row, the newest, is selected.
keys "$history" alt+r
confirm=$(await_window "Confirm") || exit 1
close_with "$confirm" "the restore question" Return
take_notice "Restore"
close_with "$history" "the History window" Escape
flash_is "$work/before-flash.bin" || fail "Restore in History did not bring back what the board held before the Flash"
read -r _ _ _ command source <<<"$(newest_backup)"
[ "$command" = restore ] && [ "$source" = "$work/home/backups/$flash_backup" ] ||
  fail "the newest record is \"$command\" of \"$source\", not the restore of the Flash's backup"

# ---------------------------------------------------------------- the erase dialog erases bank 3 alone
flash >"$work/before-erase.bin"
click "$main" "${erase_at[@]}"
erase=$(await_window "Erase") || exit 1
# The focus starts on Cancel; Tab goes round to Bank 1 (boxes 5 to 8 are off
# on a 1 MB board). Space clears Banks 1, 2 and 4, then presses Erase.
keys "$erase" Tab space Tab space Tab Tab space Tab space
take_notice "Erase"
wait_for "$long" gone "$erase" || fail "the erase dialog stayed open after its erase"
flash >"$work/after-erase.bin"
for n in 1 2 4; do
  cmp -s <(bank_of "$n" "$work/after-erase.bin") <(bank_of "$n" "$work/before-erase.bin") || fail "the erase changed bank $n"
done
[ -z "$(bank_of 3 "$work/after-erase.bin" | tr -d '\377' | head -c 1)" ] || fail "bank 3 does not read erased after the erase"
read -r file first last command _ <<<"$(newest_backup)"
[ "$first $last $command" = "0x080000 0x0BFFFF erase" ] ||
  fail "the newest backup is $first-$last ($command), not the erase's 0x080000-0x0BFFFF"
cmp -s "$work/home/backups/$file" "$work/b3.bin" || fail "the erase's backup $file does not hold bank 3's old bytes"

# ---------------------------------------------------------------- a write left unfinished is named at start
stop_program
flash >"$work/before-kill.bin"
# Killed inside the programming of bank 2 (the board reads in the described
# framing: its banks hold one value each).
cli --port-backend "sim:aldra-pro,sector-erase=2000,fault=kill/28000000:$work/board.bin" -q write "$work/b2.bin" \
  --bank 2 >"$work/cli.log" 2>&1
status=$?
[ "$status" -eq 137 ] || fail "the killed write ended with $status, not 137: $(cat "$work/cli.log")"
flash_is "$work/before-kill.bin" && fail "the kill came before the write changed the board"
flash >"$work/killed.bin"
cmp -s <(bank_of 2 "$work/killed.bin") "$work/b2.bin" && fail "the kill came after the write was done"
cli --port-backend "$board_spec" history >"$work/history.log" 2>&1
grep -q "did not finish" "$work/history.log" ||
  fail "the command line does not name the killed write as unfinished: $(cat "$work/history.log")"
start_program "$board_spec"
notice=$(await_window "Unfinished write" "$long") || exit 1
expect_fixed "$notice" "the unfinished-write notice"
# Restore is the default button.
close_with "$notice" "the unfinished-write notice" Return
take_notice "the restore from the unfinished-write notice"
flash_is "$work/before-kill.bin" || fail "Restore in the notice did not bring back what the board held before the killed write"
cli --port-backend "$board_spec" history >"$work/history.log" 2>&1
grep -q "did not finish" "$work/history.log" && fail "the restored write is still named as unfinished: $(cat "$work/history.log")"

# ---------------------------------------------------------------- View and Compare with board
read_board
# The board changes by one byte in bank 2 (0x041234) behind the image.
cp "$work/other.bin" "$work/one-byte.bin"
printf '\x11' | dd of="$work/one-byte.bin" bs=1 seek=$((0x1234)) conv=notrunc 2>/dev/null
cli --port-backend "$board_spec" --wait 20 -q write "$work/one-byte.bin" --bank 2 >"$work/cli.log" 2>&1 ||
  fail "the command line's one-byte write failed: $(cat "$work/cli.log")"
view=$(view_bank 2 "Bank 2 - <Direct from Aldra Pro>") || exit 1
close_with "$view" "the view of bank 2" Escape
# The pop-up menu by its key; its last two items are the compares.
keys "$main" Menu
wait_for 50 menu_shown || fail "the Menu key opened no pop-up menu on the bank list"
# The menu has the keyboard: no window to activate.
xdotool key --delay 150 Up Up Return
compare=$(await_window "Bank 2 - <Direct from Aldra Pro> against the board" "$long") || exit 1
# F8 goes to the differing byte: the image's 0x68 in the row of 0x041230.
expect_cell "$compare" F8 68
expect_cell "$compare" Home 041230
# From the end, Shift+F8 comes back to it: it is the only difference.
expect_cell "$compare" ctrl+End h
expect_cell "$compare" shift+F8 68
expect_cell "$compare" Home 041230
close_with "$compare" "the comparison" Escape
alive || fail "the program ended during the comparison"

# ---------------------------------------------------------------- the end of a 1 MB bank in a 2 MB image
stop_program
make_bios "$work/i1.bin" 111
make_bios "$work/i2.bin" 112
make_bios "$work/i3.bin" 113 524288
make_bios "$work/i4.bin" 114 1048576
cat "$work"/i1.bin "$work"/i2.bin "$work"/i3.bin "$work"/i4.bin >"$work/image2.bin"
start_program "sim:orvik-pro:$work/board2.bin"
keys "$main" ctrl+o
open=$(await_window "Open") || exit 1
keys "$open" ctrl+a
xdotool type --delay 5 "$work/image2.bin"
xdotool key Return
wait_for 50 gone "$open" || fail "the file dialog did not take $work/image2.bin"
# Banks 1, 2, 3-4 and 5-8: the last row is the 1 MB bank.
view=$(view_bank 5 "Bank 5 - image2.bin") || exit 1
expect_cell "$view" ctrl+End Home 1FFFF0
# Ctrl+G takes an address from anywhere in it.
expect_cell "$view" ctrl+g 1 A 0 0 1 0 Return 4C
expect_cell "$view" Home 1A0010
close_with "$view" "the view of the 1 MB bank" Escape
alive || fail "the program ended in the view of the 1 MB bank"

stop_program
echo "PASS"

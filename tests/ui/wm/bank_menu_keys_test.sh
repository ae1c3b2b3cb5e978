#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The bank list by keyboard under a real X server with a window manager
# (Xvfb and openbox), keys typed as a user types them (xdotool):
#   - the Menu key and Shift+F10 open the bank menu, one menu, at the current
#     node: just below the node's top-left corner;
#   - the first Down after Shift+Tab brings the focus to the list selects the first
#     bank, the next one the second: the menu opens at the first node, then
#     one slot lower.
# Usage: bank_menu_keys_test.sh PATH_TO_ALDRABM
set -u

program=${1:?usage: bank_menu_keys_test.sh PATH_TO_ALDRABM}
source "$(dirname "$0")/../../support/xvfb.sh"
need_tools Xvfb openbox xdotool xwininfo
fail_details() { echo "--- menus shown: $(menus)"; }
start_desktop

# The list's place in the main window and its slot (a 282-pixel list shows
# eight slots of 35), and where the menu opens within a node.
list_x=256 list_y=8 slot=35 menu_dx=8 menu_dy=8

# The menus shown: mapped override-redirect windows of more than a few
# pixels, as "X,Y" of their top-left corner, one a line.
menus() {
  local w info
  for w in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do
    info=$(xwininfo -id "$w")
    grep -q IsViewable <<<"$info" || continue
    grep -q 'Override Redirect State: yes' <<<"$info" || continue
    awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4} /Width:/ {w = $2}
         END {if (w > 10) print x "," y}' <<<"$info"
  done
}
some_menu() { [ -n "$(menus)" ]; }
no_menu() { [ -z "$(menus)" ]; }
# Exactly one menu is shown, at $1, within three seconds.
expect_menu_at() {
  wait_for 30 some_menu
  sleep 0.3  # a second menu would be there by now
  local shown
  shown=$(menus)
  [ "$shown" = "$1" ] || fail "$2: the menus shown are \"$shown\", not one at $1"
}
expect_no_menu() {
  wait_for 30 no_menu || fail "$1: a menu is still shown: $(menus)"
}

make_bios "$work/bank.bin" 101
cat "$work/bank.bin" "$work/bank.bin" "$work/bank.bin" "$work/bank.bin" >"$work/board.bin"
mkdir -p "$work/home"
ALDRABM_HOME="$work/home" QT_QPA_PLATFORM=xcb "$program" --port-backend "sim:aldra-pro:$work/board.bin" \
  >"$work/app.log" 2>&1 &
app_pid=$!
main=$(await_window "Orvik BIOS Manager v0.1 - Beta") || exit 1
origin=$(xwininfo -id "$main" | awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4} END {print x, y}')
read -r main_x main_y <<<"$origin"
at_row() { echo "$((main_x + list_x + menu_dx)),$((main_y + list_y + $1 * slot + menu_dy))"; }

# The port box has the focus; the bank list ends the Tab chain, so one
# Shift+Tab from the port box brings the focus there.
keys "$main" shift+Tab
expect_no_menu "before any menu key"

keys "$main" Down Menu
expect_menu_at "$(at_row 0)" "Menu after the first Down"
xdotool key Escape
expect_no_menu "Escape after Menu"

keys "$main" Down shift+F10
expect_menu_at "$(at_row 1)" "Shift+F10 after the second Down"
xdotool key Escape
expect_no_menu "Escape after Shift+F10"

keys "$main" Menu
expect_menu_at "$(at_row 1)" "Menu on the same node"
xdotool key Escape
expect_no_menu "Escape after the second Menu"
echo "PASS"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The fixed-size windows under real window managers (Xvfb with icewm, xfwm4
# and openbox): the main window, a notice and the erase dialog carry the
# hints of a fixed size and their window types, and stay at their size when
# they are made fullscreen or maximised, by message (wmctrl) and by the
# window manager's own keys (icewm, xfwm4: Alt+F11, Alt+F10). Under openbox the
# title bar of a short notice (Info without a board) shows its whole title,
# as the same title shows on a wide window: openbox elides a title that does
# not fit.
# Usage: fixed_windows_test.sh PATH_TO_ALDRABM [FOLDER_FOR_SCREENSHOTS]
set -u

program=${1:?usage: fixed_windows_test.sh PATH_TO_ALDRABM [FOLDER_FOR_SCREENSHOTS]}
shots=${2:-}
source "$(dirname "$0")/../../support/xvfb.sh"
need_tools Xvfb openbox icewm xfwm4 dbus-daemon xdotool xprop xwininfo wmctrl import convert compare xmessage
fail_details() { echo "--- the program's windows: $(windows)"; }
[ -n "$shots" ] && mkdir -p "$shots"

# Buttons in main-window coordinates (group box + button + half a button).
read_at=(26 89) erase_at=(92 89) info_at=(158 89)

# Starts the program on the virtual board $1 (aldra-pro unless given).
start_program() {
  rm -rf "$work/home" && mkdir -p "$work/home"
  ALDRABM_HOME="$work/home" QT_QPA_PLATFORM=xcb "$program" --port-backend "sim:${1:-aldra-pro}" >"$work/app.log" 2>&1 &
  app_pid=$!
  main=$(await_window "Orvik BIOS Manager v0.1 - Beta") || exit 1
}
# Shoots the title bar of window $1 (active) into file $2.
shoot_title_bar() {
  local left right top bottom x y width
  xdotool windowactivate --sync "$1" 2>/dev/null
  sleep 0.5
  read -r left right top bottom <<<"$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.* = //; s/,//g')"
  x=$(xwininfo -id "$1" | sed -n 's/.*Absolute upper-left X: *//p')
  y=$(xwininfo -id "$1" | sed -n 's/.*Absolute upper-left Y: *//p')
  width=$(xwininfo -id "$1" | sed -n 's/.*Width: *//p')
  import -window root -crop "$((width + left + right))x$((top - 1))+$((x - left))+$((y - top))" +repage "$2"
}
# The title bar of window $1 shows the whole of title $2: the title's
# letters as openbox draws them on a window wide enough (its light text
# between the window icon and the buttons) are found whole in that bar.
expect_whole_title() {
  local reference box found
  xmessage -title "$2" -geometry 900x60+0+0 "reference" &
  reference=$!
  wait_for 50 sh -c "xdotool search --class Xmessage >/dev/null" || fail "no reference window for \"$2\""
  shoot_title_bar "$(xdotool search --class Xmessage | head -n1)" "$work/reference.png"
  kill "$reference" && wait "$reference" 2>/dev/null
  convert "$work/reference.png" -crop 800x40+30+0 +repage "$work/label.png"
  box=$(convert "$work/label.png" -colorspace gray -threshold 92% -format "%@" info:)
  convert "$work/label.png" -crop "$box" +repage "$work/title.png"
  shoot_title_bar "$1" "$work/bar.png"
  [ -n "$shots" ] && cp "$work/bar.png" "$shots/fixed-openbox-notice-title.png"
  found=$(compare -metric AE -subimage-search "$work/bar.png" "$work/title.png" null: 2>&1)
  [[ $found == "0 @ "* ]] || fail "the title bar of \"$2\" does not show the whole title ($found)"
}
stop_program() {
  kill -TERM "$app_pid"
  wait_for 100 sh -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end on SIGTERM"
  wait "$app_pid"
  local status=$?
  app_pid=""
  [ "$status" -eq 0 ] || fail "the program ended with status $status"
}

for wm in icewm xfwm4 openbox; do
  start_desktop "$wm"
  start_program
  expect_fixed "$main" "the main window under $wm" NORMAL "${shots:+$shots/fixed-$wm-main-fullscreen.png}"

  # A Read ends with a notice titled with the application's title.
  notice=""
  for ((t = 0; t < 40; t++)); do
    [ -n "$notice" ] && break
    click "$main" "${read_at[@]}"  # opens once the board is detected
    sleep 0.25
    notice=$(find_window "Orvik BIOS Manager")
  done
  [ -n "$notice" ] || fail "Read brought no notice titled exactly \"Orvik BIOS Manager\" under $wm"
  expect_fixed "$notice" "the Read notice under $wm" DIALOG
  keys "$notice" Return
  wait_for 50 gone "$notice" || fail "Return did not close the notice under $wm"

  # The erase dialog is a tool window of the program, a dialog to the window
  # manager.
  click "$main" "${erase_at[@]}"
  erase=$(await_window "Erase") || exit 1
  expect_fixed "$erase" "the erase dialog under $wm" DIALOG
  keys "$erase" Escape
  wait_for 50 gone "$erase" || fail "Escape did not close the erase dialog under $wm"

  stop_program

  if [ "$wm" = openbox ]; then
    # Info without a board answers with a short notice.
    start_program none
    notice=""
    for ((t = 0; t < 40; t++)); do
      [ -n "$notice" ] && break
      click "$main" "${info_at[@]}"
      sleep 0.25
      notice=$(find_window "Orvik BIOS Manager")
    done
    [ -n "$notice" ] || fail "Info brought no notice titled exactly \"Orvik BIOS Manager\""
    expect_whole_title "$notice" "Orvik BIOS Manager"
    keys "$notice" Return
    wait_for 50 gone "$notice" || fail "Return did not close the Info notice"
    stop_program
  fi
  stop_desktop
done
echo "PASS"

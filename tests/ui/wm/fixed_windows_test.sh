#!/usr/bin/env bash
# The fixed-size windows under real window managers (Xvfb with icewm, then
# with openbox): the main window, a notice and the erase dialog carry the
# hints of a fixed size and their window types, and stay at their size when
# they are made fullscreen or maximised, by message (wmctrl) and by the
# window manager's own keys (icewm: Alt+F11, Alt+F10).
# Usage: fixed_windows_test.sh PATH_TO_ALDRABM [FOLDER_FOR_SCREENSHOTS]
set -u

program=${1:?usage: fixed_windows_test.sh PATH_TO_ALDRABM [FOLDER_FOR_SCREENSHOTS]}
shots=${2:-}
source "$(dirname "$0")/../../support/xvfb.sh"
need_tools Xvfb openbox icewm xdotool xprop xwininfo wmctrl import
fail_details() { echo "--- the program's windows: $(windows)"; }
[ -n "$shots" ] && mkdir -p "$shots"

# Buttons in main-window coordinates (group box + button + half a button).
read_at=(26 89) erase_at=(92 89)

start_program() {
  rm -rf "$work/home" && mkdir -p "$work/home"
  ALDRABM_HOME="$work/home" QT_QPA_PLATFORM=xcb "$program" --port-backend sim:aldra-pro >"$work/app.log" 2>&1 &
  app_pid=$!
  main=$(await_window "Orvik BIOS Manager v0.1 - Beta") || exit 1
}
stop_program() {
  kill -TERM "$app_pid"
  wait_for 100 sh -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end on SIGTERM"
  wait "$app_pid"
  local status=$?
  app_pid=""
  [ "$status" -eq 0 ] || fail "the program ended with status $status"
}

for wm in icewm openbox; do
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
  stop_desktop
done
echo "PASS"

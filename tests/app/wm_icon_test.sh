#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The program's icon, as the window manager reads it (_NET_WM_ICON): on the
# main window and on the error box of a start without a port driver. It comes
# from the program's own resources, so the program in its build tree, never
# installed, has it too.
# Usage: wm_icon_test.sh PATH_TO_ALDRABM
set -u
program=${1:?usage: wm_icon_test.sh PATH_TO_ALDRABM}
source "$(dirname "$0")/../support/xvfb.sh"
need_tools Xvfb openbox xdotool xprop
cleanup_signal=KILL
start_desktop
mkdir -p "$work/home"

# The first visible window of the program, once there.
first_window() {
  wait_for 150 sh -c "xdotool search --all --onlyvisible --pid $app_pid --name . >/dev/null" || fail "no window appeared"
  xdotool search --all --onlyvisible --pid "$app_pid" --name . | head -n1
}
# The window's icon is the program's: packaging/aldrabm.svg draws a dark
# green board (#14401c) with gold contacts (#f0c020); the toolkit's own icon,
# which a window without one of its own gets, has neither. Counted in the
# pixels (ARGB) of every size the window offers.
expect_icon() {  # expect_icon WINDOW WHAT
  local counts
  counts=$(xprop -id "$1" -f _NET_WM_ICON 32c '=$0+' _NET_WM_ICON 2>&1 | awk -F'=' '
    function near(p, rgb,   i, d) {
      if (int(p / 16777216) < 200) return 0
      for (i = 0; i < 3; i++) {
        d = int(p / 256 ^ (2 - i)) % 256 - int(rgb / 256 ^ (2 - i)) % 256
        if (d > 40 || d < -40) return 0
      }
      return 1
    }
    { gsub(/ /, "", $2); n = split($2, v, ",")
      for (i = 1; i + 1 <= n; i += 2 + v[i] * v[i + 1]) {
        sizes++
        for (j = i + 2; j < i + 2 + v[i] * v[i + 1] && j <= n; j++) { green += near(v[j], 1327132); gold += near(v[j], 15777824) }
      } }
    END { printf "%d %d %d", sizes, green, gold }')
  read -r sizes green gold <<<"$counts"
  [ "${sizes:-0}" -gt 0 ] || fail "$2 carries no icon: $(xprop -id "$1" _NET_WM_ICON 2>&1 | head -c 200)"
  [ "${green:-0}" -gt 0 ] && [ "${gold:-0}" -gt 0 ] ||
    fail "$2 carries an icon that is not the program's ($sizes sizes, $green board and $gold contact pixels)"
}

for what in "main window" "error box"; do
  if [ "$what" = "main window" ]; then args=(--demo); else args=(--port-backend ppdev); fi
  ALDRABM_HOME="$work/home" QT_QPA_PLATFORM=xcb "$program" "${args[@]}" >"$work/app.log" 2>&1 &
  app_pid=$!
  window=$(first_window) || exit 1
  # The window manager maps it first; the icon is set with the window.
  wait_for 50 sh -c "xprop -id $window _NET_WM_ICON | grep -q 'Icon ('" || true
  expect_icon "$window" "the $what ($(xdotool getwindowname "$window"))"
  kill -KILL "$app_pid"
  wait "$app_pid" 2>/dev/null
  app_pid=""
done
echo PASS

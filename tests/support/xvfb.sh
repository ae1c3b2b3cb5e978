# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the tests that run the desktop program under a real X server with
# a window manager (tests/ui/wm/*.sh): a work folder, removed at the end with
# every process the test started; Xvfb on a display of its own and openbox
# (or icewm, xfwm4);
# the helpers on the program's windows and files that these tests share.
# The sourcing script names the program's process in app_pid; it may set
# cleanup_signal (TERM unless set) and define fail_details, whose output
# `fail` adds to its report.

# Under the sanitizers the program on a real display also loads system
# libraries (D-Bus) whose own leaks are listed apart.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")/../ui/wm" && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# Ends the test unless every tool named is installed.
need_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing; scripts/deps.sh installs it" >&2; exit 1; }
  done
}

work=$(mktemp -d)
xvfb_pid="" wm_pid="" app_pid="" dbus_pid=""
cleanup() {
  for pid in $app_pid $wm_pid $dbus_pid $xvfb_pid; do
    kill -"${cleanup_signal:-TERM}" "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  # What the program said last is usually why.
  [ -s "$work/app.log" ] && { echo "--- the program's output:" >&2; tail -n 40 "$work/app.log" >&2; }
  declare -F fail_details >/dev/null && fail_details >&2
  exit 1
}

# Polls a command for up to $1 tenths of a second.
wait_for() {
  local tenths=$1
  shift
  for ((i = 0; i < tenths; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# Xvfb on display $1, or on a free display it picks itself; it writes the
# number once it serves. Fails when the display is taken.
start_xvfb() {
  rm -f "$work/display"
  Xvfb ${1:+"$1"} -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_for 100 sh -c "test -s '$work/display' || ! kill -0 $xvfb_pid 2>/dev/null"
  test -s "$work/display" && return 0
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=""
  return 1
}
# Xvfb and a window manager on it, openbox unless $1 names another (icewm,
# xfwm4);
# HOME and the XDG folders in the work folder. wm_large_keys lists the window
# manager's own keys that make a window fullscreen or maximised.
# ALDRABM_TEST_DISPLAYS, when set, lists the display numbers the tests may
# take (on a machine whose other users hold displays of their own): the
# first free one is taken, waiting up to two minutes for one to be free.
start_desktop() {
  local wm=${1:-openbox}
  if [ -n "${ALDRABM_TEST_DISPLAYS:-}" ]; then
    local round number
    for ((round = 0; round < 120; round++)); do
      for number in $ALDRABM_TEST_DISPLAYS; do
        start_xvfb ":$number" && break 2
      done
      sleep 1
    done
  else
    start_xvfb
  fi
  test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/display")"
  export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  case $wm in
    openbox)
      openbox --sm-disable >"$work/$wm.log" 2>&1 &
      wm_large_keys=() ;;
    icewm)
      # Alt+F11 fullscreen, Alt+F10 maximise.
      icewm >"$work/$wm.log" 2>&1 &
      wm_large_keys=(alt+F11 alt+F10) ;;
    xfwm4)
      # xfwm4 reads its settings over D-Bus: a session bus of its own, ended
      # with it, and no accessibility services, which would outlive the test.
      dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/dbus.address" 4>"$work/dbus.pid" ||
        fail "no D-Bus session for xfwm4"
      dbus_pid=$(head -n1 "$work/dbus.pid")
      DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/dbus.address") NO_AT_BRIDGE=1 \
        xfwm4 --compositor=off >"$work/$wm.log" 2>&1 &
      # Alt+F11 fullscreen, Alt+F10 maximise, as in icewm.
      wm_large_keys=(alt+F11 alt+F10) ;;
    *) fail "no window manager $wm in the tests' support" ;;
  esac
  wm_pid=$!
  wait_for 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "$wm did not start"
}
# Ends the window manager and the X server, so that another can start.
stop_desktop() {
  for pid in $wm_pid $dbus_pid $xvfb_pid; do
    kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  wm_pid="" dbus_pid="" xvfb_pid=""
  rm -f "$work/display"
}

hex() { printf '0x%x' "$1"; }
# The visible window of the program whose title is exactly $1.
find_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name "^$1\$" 2>/dev/null | head -n1; }
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }

# The visible windows of the program, their titles joined by "|".
windows() { xdotool search --all --onlyvisible --pid "$app_pid" --name . getwindowname %@ 2>/dev/null | tr '\n' '|'; }
shown() { [ -n "$(find_window "$1")" ]; }
gone() { ! xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
# Waits up to $2 tenths of a second (10 s unless given) for the window
# titled $1 and prints its id. Its caller ends the script when it fails
# (`x=$(await_window ...) || exit 1`): `fail` inside $(...) ends only that
# subshell.
await_window() {
  wait_for "${2:-100}" shown "$1" || fail "no window titled exactly \"$1\""
  find_window "$1"
}
# Keys into window $1 once the window manager has given it the focus.
keys() {
  local window=$1
  shift
  xdotool windowactivate --sync "$window" 2>/dev/null
  sleep 0.3
  xdotool key --delay 150 "$@"
}

# A BIOS file of $3 bytes (256 KB unless given) in the boards' format, filled
# with byte $2 (octal).
make_bios() {
  local size=${3:-262144}
  {
    printf '\x09\x00\x00\xff\x08\x00\x00\xff\x65\xd0\x16\x2b\x2d\x32\x46\x33'
    head -c $((size - 48)) /dev/zero | tr '\0' "\\$2"
    printf '\xff\xff\x00\x00\x00\x9b\xcf\x00\xff\xff\x00\x00\x00\x93\xcf\x00'
    head -c 16 /dev/zero | tr '\0' "\\$2"
  } >"$1"
}
# Types a file name into the file dialog $1 and confirms it.
choose_file() {
  xdotool windowactivate --sync "$1" 2>/dev/null
  sleep 0.3
  xdotool key ctrl+a
  xdotool type --delay 5 "$2"
  xdotool key Return
}
# The size of window $1 ("Width: w Height: h") and its window-manager state.
window_size() { xwininfo -id "$1" | grep -E 'Width|Height' | tr -s ' \n' ' '; }
window_state() { xprop -id "$1" _NET_WM_STATE | sed -n 's/.* = //p'; }
# Window $1 is $2 in size and neither maximised nor fullscreen.
normal_at() {
  [ "$(window_size "$1")" = "$2" ] || return 1
  case "$(window_state "$1")" in *FULLSCREEN* | *MAXIMIZED*) return 1 ;; esac
}
# Window $1 (named $2 in the report) keeps a fixed size whatever the window
# manager is asked: its least and largest sizes agree; its Motif hints
# offer neither resizing nor maximising, as function or as decoration; its
# window type is _NET_WM_WINDOW_TYPE_$3 (unchecked when $3 is empty); the
# window manager offers neither maximising nor resizing it; and a request to
# make it fullscreen or maximised, by message and by the window manager's
# own keys, leaves it at its size in the normal state. With $4 the screen is
# shot into that file after the last fullscreen attempt (the window manager's
# key where it has one).
expect_fixed() {
  local window=$1 name=$2 type=${3:-} shot=${4:-} actions hints motif fields before attempt
  hints=$(xprop -id "$window" WM_NORMAL_HINTS)
  [ "$(sed -n 's/.*minimum size: //p' <<<"$hints")" = "$(sed -n 's/.*maximum size: //p' <<<"$hints")" ] ||
    fail "\"$name\" has no fixed size in its hints: $hints"
  motif=$(xprop -id "$window" _MOTIF_WM_HINTS | sed -n 's/.* = //p')
  IFS=', ' read -r -a fields <<<"$motif"
  [ "${#fields[@]}" -ge 3 ] || fail "\"$name\" has no Motif hints"
  # Flags 1 and 2: functions and decorations given. Functions: 1 all, 2
  # resize, 16 maximise. Decorations: 1 all, 4 resize handles, 64 maximise.
  (((fields[0] & 3) == 3)) || fail "\"$name\" leaves its functions or decorations to the window manager: $motif"
  ((fields[1] & (1 | 2 | 16))) && fail "the Motif hints of \"$name\" offer resizing or maximising: $motif"
  ((fields[2] & (1 | 4 | 64))) && fail "the Motif hints of \"$name\" decorate for resizing or maximising: $motif"
  if [ -n "$type" ]; then
    [[ $(xprop -id "$window" _NET_WM_WINDOW_TYPE) =~ \ =\ _NET_WM_WINDOW_TYPE_${type}(,|$) ]] ||
      fail "\"$name\" is not first of all a window of type $type: $(xprop -id "$window" _NET_WM_WINDOW_TYPE)"
  fi
  actions=$(xprop -id "$window" _NET_WM_ALLOWED_ACTIONS)
  case "$actions" in
    *MAXIMIZE* | *RESIZE*) fail "the window manager offers to maximise or resize \"$name\": $actions" ;;
    *_NET_WM_ACTION_MOVE*) ;;
    *) fail "no allowed actions on \"$name\": $actions" ;;
  esac
  local shot_after=fullscreen
  [[ " ${wm_large_keys[*]} " == *" alt+F11 "* ]] && shot_after=alt+F11
  before=$(window_size "$window")
  for attempt in fullscreen maximized_vert,maximized_horz "${wm_large_keys[@]}"; do
    case $attempt in
      *+*) keys "$window" "$attempt" ;;
      *) wmctrl -i -r "$(hex "$window")" -b "add,$attempt" ;;
    esac
    # The window manager may spread the window first; it must come back.
    sleep 0.5
    [ -n "$shot" ] && [ "$attempt" = "$shot_after" ] && import -window root "$shot"
    wait_for 30 normal_at "$window" "$before" ||
      fail "after $attempt \"$name\" is $(window_size "$window")($(window_state "$window")), not $before"
    sleep 0.3
    normal_at "$window" "$before" ||
      fail "after $attempt \"$name\" became $(window_size "$window")($(window_state "$window")), not $before"
  done
}

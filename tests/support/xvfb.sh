# Sourced by the tests that run the desktop program under a real X server with
# a window manager (tests/ui/wm/*.sh): a work folder, removed at the end with
# every process the test started; Xvfb on a display of its own and openbox;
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
xvfb_pid="" wm_pid="" app_pid=""
cleanup() {
  for pid in $app_pid $wm_pid $xvfb_pid; do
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

# Xvfb (it picks a free display itself and writes its number) and openbox on
# it; HOME and the XDG folders in the work folder.
start_desktop() {
  Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_for 100 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/display")"
  export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  wait_for 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "openbox did not start"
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
# Window $1 carries the hints of a fixed size: its least and largest sizes
# agree, the window manager offers neither maximising nor resizing it, and a
# request to maximise it leaves its size alone.
expect_fixed() {
  local actions hints before after
  hints=$(xprop -id "$1" WM_NORMAL_HINTS)
  [ "$(sed -n 's/.*minimum size: //p' <<<"$hints")" = "$(sed -n 's/.*maximum size: //p' <<<"$hints")" ] ||
    fail "\"$2\" has no fixed size in its hints: $hints"
  actions=$(xprop -id "$1" _NET_WM_ALLOWED_ACTIONS)
  case "$actions" in
    *MAXIMIZE* | *RESIZE*) fail "the window manager offers to maximise or resize \"$2\": $actions" ;;
    *_NET_WM_ACTION_MOVE*) ;;
    *) fail "no allowed actions on \"$2\": $actions" ;;
  esac
  before=$(xwininfo -id "$1" | grep -E 'Width|Height')
  wmctrl -i -r "$(hex "$1")" -b add,maximized_vert,maximized_horz
  sleep 0.3
  after=$(xwininfo -id "$1" | grep -E 'Width|Height')
  [ "$before" = "$after" ] || fail "\"$2\" was maximised: $before / $after"
}

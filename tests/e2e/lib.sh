# The set-up every whole-program script shares; sourced, not run.
#   . "$(dirname "$0")/lib.sh"
#   lq_begin <name>           work folder $work, $pids killed and the folder removed on exit
#   lq_display [WxH]          an Xvfb of its own; DISPLAY set, WAYLAND_DISPLAY unset
#   lq_no_bus                 no session bus: the run never reaches a Lumenquill of the desktop
#   lq_own_bus "$@"           re-runs the script under a session bus of its own (first line)
#   lq_window <title> [s]     the id of a visible window of that exact title, once there is one
#   lq_click <window> <x> <y> a click at a point of the window, wherever the window is
#   lq_wait <what> <s> <cmd…> until the command succeeds, or fail
#   fail <text>               says why, with the tail of every log under $work, and exits 1
# Nothing here waits for a fixed time: each wait is for a condition, with a deadline
# long enough for a loaded machine.

lq_own_bus() {
  if [[ -z ${LQ_E2E_BUS:-} ]]; then
    LQ_E2E_BUS=1 exec dbus-run-session -- bash "$0" "$@"
  fi
}

lq_begin() {
  work=$(mktemp -d "/tmp/lq-$1-XXXXXX")
  pids=()
  trap lq_end EXIT
}

lq_end() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

fail() {
  echo "FAIL: $*" >&2
  local f
  for f in "$work"/*.log; do [[ -f $f ]] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }; done
  exit 1
}

# lq_wait <what> <seconds> <command…>: polls the command every 0.1 s.
lq_wait() {
  local what=$1 deadline=$((SECONDS + $2))
  shift 2
  until "$@"; do
    ((SECONDS < deadline)) || fail "$what"
    sleep 0.1
  done
}

lq_display() {
  local size=${1:-1400x1000}
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  lq_wait "Xvfb did not start" 10 test -s "$work/display"
  export DISPLAY=":$(head -n1 "$work/display")"
  unset WAYLAND_DISPLAY
  lq_wait "the display does not answer" 10 lq_display_answers
}
lq_display_answers() { xdpyinfo >/dev/null 2>&1; }

lq_no_bus() {
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" NO_AT_BRIDGE=1
}

# xdotool's --sync search asks each window it meets for its attributes and dies of
# BadWindow when one goes away meanwhile (a menu, a tooltip, a window closing); a search
# without it, retried, only ever misses a window for one round.
lq_window() {
  local title=$1 deadline=$((SECONDS + ${2:-30})) id
  while :; do
    id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n1) || true
    [[ -n $id ]] && { echo "$id"; return 0; }
    ((SECONDS < deadline)) || fail "no window titled $title"
    sleep 0.1
  done
}

# Points are the window's own, so a window placed elsewhere is still hit where meant.
lq_click() {
  local x y
  eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null | grep -E '^(X|Y)=')" || fail "window $1 went away"
  x=$((X + $2))
  y=$((Y + $3))
  xdotool mousemove "$x" "$y" click 1
}

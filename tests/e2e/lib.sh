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
# The page of the developer program (lumenquill-developer), read through its test-script
# folder, which lq_begin sets up (the program that ships has no such folder):
#   lq_eval <script>                    the value of the page script, as JSON
#   lq_page_wait <what> <s> <script>    until the page script's value is true, or fail
#   lq_find <window> <css> [text]       "X Y" on the screen: the middle of the first shown
#                                       element matching css (and, when given, whose text
#                                       or label is text), once there is one and it is enabled
#   lq_click_on <window> <css> [text]   a click there
#   lq_drop <window> <build> <file>     a real XDND drag of the file from another X client
#                                       onto the page's empty screen
# Nothing here waits for a fixed time: each wait is for a condition, with a deadline
# long enough for a loaded machine.

# The page follows the desktop's language and the scripts read its English words.
export LC_ALL=C.UTF-8 LANGUAGE=

lq_own_bus() {
  if [[ -z ${LQ_E2E_BUS:-} ]]; then
    LQ_E2E_BUS=1 exec dbus-run-session -- bash "$0" "$@"
  fi
}

lq_begin() {
  work=$(mktemp -d "/tmp/lq-$1-XXXXXX")
  pids=()
  trap lq_end EXIT
  mkdir "$work/page"
  export LUMENQUILL_TEST_SCRIPTS="$work/page"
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

# lq_eval <script>: a script is handed over whole (by a rename) under a number of its
# own, so an answer that comes late is never taken for the next one's.
lq_eval() {
  local dir=$LUMENQUILL_TEST_SCRIPTS id deadline=$((SECONDS + 30))
  id=$BASHPID-$(date +%s%N)
  printf '%s' "$1" >"$dir/.ask-$id.js" && mv "$dir/.ask-$id.js" "$dir/ask-$id.js"
  until [[ -f $dir/answer-$id.json ]]; do
    if ((SECONDS >= deadline)); then
      rm -f "$dir/ask-$id.js"
      echo "no answer from the page to: $1" >&2
      return 1
    fi
    sleep 0.05
  done
  cat "$dir/answer-$id.json"
  rm -f "$dir/answer-$id.json"
}

lq_page_true() { [[ $(lq_eval "$1" 2>/dev/null) == true ]]; }
lq_page_wait() { lq_wait "$1" "$2" lq_page_true "$3"; }

# The middle of the element, in the view's pixels (the window's own: the view fills it),
# and whether it can be clicked; scrolled into view first.
lq_element_js() {
  local css text
  css=$(jq -Rn --arg s "$1" '$s') text=$(jq -Rn --arg s "${2:-}" '$s')
  cat <<JS
(() => {
  const text = $text, norm = (s) => (s || '').replace(/\\s+/g, ' ').trim();
  const el = [...document.querySelectorAll($css)].find((e) => e.getClientRects().length > 0 &&
    (!text || norm(e.textContent) === text || e.getAttribute('aria-label') === text));
  if (!el) return null;
  el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  const r = el.getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2),
           ready: !el.disabled && el.getAttribute('aria-disabled') !== 'true' };
})()
JS
}

# lq_find <window> <css> [text]: "X Y", the element's middle on the screen, once it is
# shown and enabled.
lq_find() {
  local win=$1 js where="" deadline=$((SECONDS + 30)) X Y
  js=$(lq_element_js "$2" "${3:-}")
  until [[ $where == *'"ready":true'* ]]; do
    ((SECONDS < deadline)) || fail "no enabled element ${3:+\"$3\" }matching $2 on the page (last seen: ${where:-none})"
    sleep 0.1
    where=$(lq_eval "$js" 2>/dev/null) || where=""
  done
  eval "$(xdotool getwindowgeometry --shell "$win" 2>/dev/null | grep -E '^(X|Y)=')" || fail "window $win went away"
  echo "$((X + $(jq -r .x <<<"$where"))) $((Y + $(jq -r .y <<<"$where")))"
}

lq_click_on() {
  local at
  at=$(lq_find "$@") || exit 1
  xdotool mousemove ${at% *} ${at#* } click 1
}

lq_drop() {
  local win=$1 build=$2 file=$3 target drag
  target=$(lq_find "$win" "[data-accepted-types]")
  "$build/platform/gtk_shell/lq_test_drag_source" 1200 850 "$file" >"$work/drag.log" 2>&1 &
  drag=$!
  pids+=($drag)
  lq_window 'drag source' >/dev/null
  # The pauses pace the gesture: XDND needs a few steps of motion to start the drag and
  # to reach the window. The caller waits for the page.
  xdotool mousemove 1260 890 mousedown 1 sleep 0.2 mousemove 1250 880 sleep 0.2 mousemove 800 500 sleep 0.2 \
    mousemove ${target% *} ${target#* } sleep 0.2 mousemove $((${target% *} - 10)) $((${target#* } - 10)) sleep 0.5 \
    mouseup 1
}

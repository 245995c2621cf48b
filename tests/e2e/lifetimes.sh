#!/usr/bin/env bash
# The program's lifetime as a user meets it, under an Xvfb and a session bus of its own.
#   lifetimes.sh <mode> BUILD_DIR ARTIFACT_DIR
#   second-launch  A second start raises the first window (above another program's
#                  window) and ends at once; one process, one window.
set -euo pipefail
if [[ -z ${LQ_LIFETIMES_BUS:-} ]]; then
  LQ_LIFETIMES_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi
mode=$1
build=$(cd "$2" && pwd)
artifacts=$3
mkdir -p "$artifacts"
work=$(mktemp -d /tmp/lq-lifetimes-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.log; do [[ -f $f ]] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }; done
  exit 1
}

Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
[[ -s $work/display ]] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY
mkdir -p "$work/models" "$work/home" "$work/tmp"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
export TRANSCRIBER_MODELS="$work/models" TMPDIR="$work/tmp"
prog=$build/lumenquill

# start_program <log name>: starts the program, waits for its window; sets prog_pid.
start_program() {
  "$prog" >"$work/$1.log" 2>&1 &
  prog_pid=$!
  pids+=($prog_pid)
  timeout 20 xdotool search --sync --onlyvisible --name '^Lumenquill$' >/dev/null || fail "no window"
}

# The top-level windows, top-most first.
stacking() { xwininfo -root -children | grep -E '^ +0x'; }
# Which of the program's window and the other one is on top.
on_top() { stacking | grep -m1 -o -E '"(Lumenquill|drag source)":'; }

case $mode in
  second-launch)
    start_program first
    "$build/platform/gtk_shell/lq_test_drag_source" 100 100 /tmp/none >/dev/null 2>&1 &
    pids+=($!)
    timeout 10 xdotool search --sync --onlyvisible --name '^drag source$' >/dev/null || fail "no other window"
    sleep 0.5
    [[ $(on_top) == '"drag source":' ]] ||
      fail "the other window is not on top to begin with: $(stacking)"
    start=$(date +%s%N)
    timeout 10 "$prog" >"$work/second.log" 2>&1 || fail "the second launch ended with status $?"
    ms=$(( ($(date +%s%N) - start) / 1000000 ))
    sleep 0.5
    import -window root "$artifacts/lifetimes-second-launch.png"
    [[ $(on_top) == '"Lumenquill":' ]] ||
      fail "the first window was not raised: $(stacking)"
    n=$(xdotool search --onlyvisible --name '^Lumenquill$' | wc -l)
    [[ $n -eq 1 ]] || fail "$n windows titled Lumenquill"
    kill -0 "$prog_pid" 2>/dev/null || fail "the first instance ended"
    [[ $(pgrep -c -P $$ -x lumenquill || true) -eq 1 ]] || fail "program processes: $(pgrep -a -P $$ -x lumenquill)"
    echo "ok: the second launch raised the first window and ended in $ms ms"
    ;;
  *) fail "unknown mode $mode" ;;
esac

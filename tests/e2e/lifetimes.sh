#!/usr/bin/env bash
# The program's lifetime as a user meets it, under an Xvfb and a session bus of its own.
#   lifetimes.sh <mode> BUILD_DIR ARTIFACT_DIR
#   second-launch  A second start raises the first window (above another program's
#                  window) and ends at once; one process, one window.
#   quit           A long job through the real window with the real tools; closing asks
#                  (screenshot), Keep Working keeps it, Ctrl+Q asks again, Quit Anyway
#                  ends the program within seconds with no tool process and no
#                  temporary folder left; closing with nothing running asks nothing.
#   kill           kill -9 of the program mid-job leaves no tool running; the next start
#                  removes the folder the dead run left.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
lq_own_bus "$@"
mode=$1
build=$(cd "$2" && pwd)
artifacts=$3
mkdir -p "$artifacts"
lq_begin lifetimes
lq_display
mkdir -p "$work/models" "$work/home" "$work/tmp"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
export TRANSCRIBER_MODELS="$work/models" TMPDIR="$work/tmp"
# The page is read and clicked through the developer program's test-script folder (lib.sh);
# the single-instance check runs the program that ships, which it needs no page for.
prog=$build/lumenquill-developer
[[ $mode == second-launch ]] && prog=$build/lumenquill

# start_program <log name>: starts the program, waits for its window; sets prog_pid.
start_program() {
  "$prog" >"$work/$1.log" 2>&1 &
  prog_pid=$!
  pids+=($prog_pid)
  win=$(lq_window Lumenquill)
}

# The top-level windows, top-most first.
stacking() { xwininfo -root -children | grep -E '^ +0x'; }
# Which of the program's window and the other one is on top.
on_top() { stacking | grep -m1 -o -E '"(Lumenquill|drag source)":'; }

# The tools this test's program started: whisper or ffmpeg processes that inherited its
# TMPDIR (they outlive the program when something is wrong, so no parent link is used).
tools_running() {
  local pid
  for pid in $(pgrep -f '(whisper|ffmpeg)' || true); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "TMPDIR=$work/tmp" &&
      echo "$pid $( { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null)"
  done
  true
}

# Drops a long recording on the window, picks Fast and starts it; returns once a tool runs.
start_long_job() {
  "$build/make-test-model" "$work/models/ggml-base.bin" >/dev/null
  mkdir -p "$work/in"
  input="$work/in/long talk.mp3"
  "$build/bin/"*/ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=3600 "$input"
  lq_drop "$win" "$build" "$input"
  lq_page_wait "the dropped file was not listed" 60 'document.querySelectorAll("[data-status]").length === 1'
  lq_click_on "$win" "[data-preset=fast] [data-choice]"
  lq_page_wait "the Fast card was not chosen" 30 '!!document.querySelector("[data-preset=fast] [aria-pressed=true]")'
  lq_click_on "$win" "button[aria-describedby=start-line]"
  for _ in $(seq 300); do [[ -n $(temp_folders) ]] && break; sleep 0.1; done
  [[ -n $(temp_folders) ]] || { import -window root "$artifacts/lifetimes-no-job.png"; fail "the job did not start"; }
  # A loaded machine may keep the job before its first tool for a while.
  for _ in $(seq 300); do [[ -n $(tools_running) ]] && break; sleep 0.1; done
  if [[ -n $(tools_running) ]]; then echo "a tool runs: $(tools_running | head -n1 | cut -c1-120)"; else echo "no tool seen yet"; fi
}

# The quit question: a top-level window of the program's without a title.
question_up() { xwininfo -root -children | grep '(has no name): ("lumenquill" ' | grep -vq ' 1x1+'; }
question_gone() { ! question_up; }
ctrl_q() {
  xdotool windowfocus --sync "$(lq_window Lumenquill)" 2>/dev/null || true
  xdotool key ctrl+q
}
temp_folders() { ls "$work/tmp" | grep '^lumenquill-' | grep -v '^lumenquill-instance-' || true; }

case $mode in
  quit)
    start_program first
    start_long_job
    ctrl_q
    for _ in $(seq 50); do question_up && break; sleep 0.1; done
    question_up || { import -window root "$artifacts/lifetimes-no-question.png"; xwininfo -root -children >&2; fail "no question before quitting"; }
    import -window root "$artifacts/lifetimes-quit-question.png"
    xdotool key Escape  # Keep Working
    lq_wait "the question stayed after Keep Working" 10 question_gone
    kill -0 "$prog_pid" 2>/dev/null || fail "the program ended on Keep Working"
    [[ -n $(tools_running) ]] || fail "the job stopped on Keep Working"
    ctrl_q
    for _ in $(seq 50); do question_up && break; sleep 0.1; done
    question_up || fail "no question the second time"
    start=$(date +%s%N)
    xdotool key alt+q  # Quit Anyway
    for _ in $(seq 100); do kill -0 "$prog_pid" 2>/dev/null || break; sleep 0.1; done
    ms=$(( ($(date +%s%N) - start) / 1000000 ))
    kill -0 "$prog_pid" 2>/dev/null && fail "the program still runs 10 s after Quit Anyway"
    wait "$prog_pid" || fail "the program ended with status $?"
    [[ -z $(tools_running) ]] || fail "tools left running: $(tools_running)"
    [[ -z $(temp_folders) ]] || fail "temporary folders left: $(temp_folders)"
    echo "ok: asked before quitting; quit with the tools ended and the temporary folder gone in $ms ms"

    # Nothing running: Ctrl+Q quits at once.
    start_program idle
    # The page is up: the empty screen, or the interrupted item the session kept.
    lq_page_wait "the page did not load" 60 '!!document.querySelector("[data-accepted-types], [data-status]")'
    ctrl_q
    for _ in $(seq 50); do kill -0 "$prog_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$prog_pid" 2>/dev/null && fail "the idle program did not quit on Ctrl+Q"
    echo "ok: with nothing running, Ctrl+Q quit without a question"
    ;;
  kill)
    start_program first
    start_long_job
    folder=$(temp_folders)
    kill -9 "$prog_pid"
    wait "$prog_pid" 2>/dev/null || true
    for _ in $(seq 30); do [[ -z $(tools_running) ]] && break; sleep 0.1; done
    [[ -z $(tools_running) ]] || fail "tools still run after kill -9: $(tools_running)"
    [[ -n $folder && -d $work/tmp/$folder ]] || fail "the dead run left no folder to clear (test proves nothing)"
    start_program second
    for _ in $(seq 50); do [[ -z $(temp_folders) ]] && break; sleep 0.1; done
    [[ -z $(temp_folders) ]] || fail "the next start left the dead run's folder: $(temp_folders)"
    echo "ok: kill -9 left no tool running; the next start removed $folder"
    ;;
  second-launch)
    start_program first
    "$build/platform/gtk_shell/lq_test_drag_source" 100 100 /tmp/none >/dev/null 2>&1 &
    pids+=($!)
    lq_window 'drag source' >/dev/null
    for _ in $(seq 50); do [[ $(on_top) == '"drag source":' ]] && break; sleep 0.1; done
    [[ $(on_top) == '"drag source":' ]] ||
      fail "the other window is not on top to begin with: $(stacking)"
    start=$(date +%s%N)
    timeout 10 "$prog" >"$work/second.log" 2>&1 || fail "the second launch ended with status $?"
    ms=$(( ($(date +%s%N) - start) / 1000000 ))
    for _ in $(seq 50); do [[ $(on_top) == '"Lumenquill":' ]] && break; sleep 0.1; done
    import -window root "$artifacts/lifetimes-second-launch.png"
    [[ $(on_top) == '"Lumenquill":' ]] ||
      fail "the first window was not raised: $(stacking)"
    n=$(xdotool search --onlyvisible --name '^Lumenquill$' 2>/dev/null | wc -l)
    [[ $n -eq 1 ]] || fail "$n windows titled Lumenquill"
    kill -0 "$prog_pid" 2>/dev/null || fail "the first instance ended"
    [[ $(pgrep -c -P $$ -x lumenquill || true) -eq 1 ]] || fail "program processes: $(pgrep -a -P $$ -x lumenquill)"
    echo "ok: the second launch raised the first window and ended in $ms ms"
    ;;
  *) fail "unknown mode $mode" ;;
esac

#!/usr/bin/env bash
# One file through the real program as a user would take it: a real XDND drag from
# another X client onto the window, the Fast preset, Transcribe, and the result on
# screen — with the real ffmpeg and whisper and a generated model installed as "base".
# Clicks go to fixed points of the 1100×750 window (lib.sh), so a change of the page's
# layout shows up here as a failure with screenshots to look at.
#
#   app_journey.sh BUILD_DIR ARTIFACT_DIR
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build="$1"
artifacts="$2"
mkdir -p "$artifacts"
lq_begin journey
lq_display
lq_no_bus

mkdir -p "$work/models" "$work/tmp" "$work/in"
"$build/make-test-model" "$work/models/ggml-base.bin" >/dev/null
input="$work/in/Team standup é.mp3"
"$build/bin/"*/ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=6 "$input"

XDG_CONFIG_HOME="$work/config" TRANSCRIBER_MODELS="$work/models" TMPDIR="$work/tmp" \
  "$build/lumenquill" >"$work/app.log" 2>&1 &
pids+=($!)
win=$(lq_window Lumenquill)
sleep 2  # the page's first paint

"$build/platform/gtk_shell/lq_test_drag_source" 1200 850 "$input" &
pids+=($!)
lq_window 'drag source' >/dev/null
xdotool mousemove 1260 890 mousedown 1 sleep 0.2 mousemove 1250 880 sleep 0.2 mousemove 800 500 sleep 0.2 \
  mousemove 560 400 sleep 0.2 mousemove 550 390 sleep 0.5 mouseup 1 sleep 2
import -window root "$artifacts/journey-1-dropped.png"

lq_click "$win" 471 287   # the Fast card
sleep 0.5
import -window root "$artifacts/journey-2-fast.png"
lq_click "$win" 538 446   # Transcribe

base="$work/in/Team_standup_é.transcript"
for _ in $(seq 120); do [ -f "$base.json" ] && break; sleep 0.25; done
sleep 1.5
import -window root "$artifacts/journey-3-result.png"

[ -f "$base.txt" ] || fail "no transcript next to the input"
grep -q "Hello world." "$base.txt" || fail "unexpected transcript: $(cat "$base.txt")"
grep -q '"from": 2020' "$base.json" || grep -q '"from":2020' "$base.json" || fail "JSON lacks the second segment"
# The running program's instance lock is its own, not a leftover.
left=$(ls -A "$work/tmp" | grep -v '^lumenquill-instance-[0-9]*\.lock$' || true)
[ -z "$left" ] || fail "temporary folder left behind: $left"
echo "journey passed"

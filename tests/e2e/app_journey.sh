#!/usr/bin/env bash
# One file through the real program as a user would take it: a real XDND drag from
# another X client onto the window, the Fast preset, Transcribe, and the result on
# screen — with the real ffmpeg and whisper and a generated model installed as "base".
# The drop and the clicks go where the page shows its elements, and each step waits for
# what the page shows (lib.sh): the developer program, for its test-script folder.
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
  "$build/lumenquill-developer" >"$work/app.log" 2>&1 &
pids+=($!)
win=$(lq_window Lumenquill)
lq_drop "$win" "$build" "$input"
lq_page_wait "the dropped file was not listed" 60 \
  '[...document.querySelectorAll("[data-status] [title]")].some((e) => e.title.endsWith("Team standup é.mp3"))'
import -window root "$artifacts/journey-1-dropped.png"

lq_click_on "$win" "[data-preset=fast] [data-choice]"
lq_page_wait "the Fast card was not chosen" 30 '!!document.querySelector("[data-preset=fast] [aria-pressed=true]")'
import -window root "$artifacts/journey-2-fast.png"
lq_click_on "$win" "button[aria-describedby=start-line]"

base="$work/in/Team_standup_é.transcript"
lq_wait "no transcript was written" 120 test -f "$base.json"
lq_page_wait "the result was not shown" 60 \
  '!!document.querySelector("[data-status=done]") && document.body.innerText.includes("Hello world.")'
import -window root "$artifacts/journey-3-result.png"

[ -f "$base.txt" ] || fail "no transcript next to the input"
grep -q "Hello world." "$base.txt" || fail "unexpected transcript: $(cat "$base.txt")"
grep -q '"from": 2020' "$base.json" || grep -q '"from":2020' "$base.json" || fail "JSON lacks the second segment"
# The running program's instance lock is its own, not a leftover.
left=$(ls -A "$work/tmp" | grep -v '^lumenquill-instance-[0-9]*\.lock$' || true)
[ -z "$left" ] || fail "temporary folder left behind: $left"
echo "journey passed"

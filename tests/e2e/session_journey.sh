#!/usr/bin/env bash
# A file given on the command line next to a hand-edited transcript of the same name:
# the run writes talk.transcript-2.* and leaves the user's file alone; after the program
# is quit and started again, the list comes back from the session file. Clicks go to the
# page's elements and each step waits for what the page shows (lib.sh).
#
#   session_journey.sh BUILD_DIR ARTIFACT_DIR
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build="$1"
artifacts="$2"
mkdir -p "$artifacts"
lq_begin session
lq_display
lq_no_bus

mkdir -p "$work/models" "$work/tmp" "$work/in"
"$build/make-test-model" "$work/models/ggml-base.bin" >/dev/null
input="$work/in/talk.mp3"
"$build/bin/"*/ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=6 "$input"
echo "my own notes" >"$work/in/talk.transcript.txt"

run() {
  XDG_CONFIG_HOME="$work/config" TRANSCRIBER_MODELS="$work/models" TMPDIR="$work/tmp" "$build/lumenquill-developer" "$@"
}
listed='[...document.querySelectorAll("[data-status] [title]")].some((e) => e.title.endsWith("talk.mp3"))'
run "$input" >"$work/app1.log" 2>&1 &
app=$!
pids+=($app)
win=$(lq_window Lumenquill)
# The only installed preset is chosen for the user.
lq_page_wait "the file was not listed" 60 "$listed"
lq_find "$win" "button[aria-describedby=start-line]" >/dev/null
import -window root "$artifacts/session-1-added.png"
lq_click_on "$win" "button[aria-describedby=start-line]"

base="$work/in/talk.transcript-2"
lq_wait "no numbered transcript: $(ls "$work/in")" 120 test -f "$base.json"
lq_page_wait "the result was not shown" 60 \
  '!!document.querySelector("[data-status=done]") && document.body.innerText.includes("Hello world.")'
import -window root "$artifacts/session-2-numbered.png"
[ "$(cat "$work/in/talk.transcript.txt")" = "my own notes" ] || fail "the user's transcript was replaced"
grep -q "Hello world." "$base.txt" || fail "no numbered transcript: $(ls "$work/in")"
session="$work/config/Lumenquill/session.json"
session_done() { grep -q '"status": "done"' "$session" 2>/dev/null; }
lq_wait "the finished item is not in the session: $(cat "$session" 2>/dev/null)" 30 session_done
grep -q "talk.transcript-2.txt" "$session" || fail "the finished item is not in the session: $(cat "$session")"

kill "$app"
wait "$app" 2>/dev/null || true
run >"$work/app2.log" 2>&1 &
pids+=($!)
lq_window Lumenquill >/dev/null
lq_page_wait "the finished item did not come back" 60 "$listed"' && !!document.querySelector("[data-status=done]")'
import -window root "$artifacts/session-3-restored.png"
echo "session journey passed"

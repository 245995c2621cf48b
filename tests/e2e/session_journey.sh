#!/usr/bin/env bash
# A file given on the command line next to a hand-edited transcript of the same name:
# the run writes talk.transcript-2.* and leaves the user's file alone; after the program
# is quit and started again, the list comes back from the session file. Clicks go to
# fixed points of the 1100×750 window (lib.sh).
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
  XDG_CONFIG_HOME="$work/config" TRANSCRIBER_MODELS="$work/models" TMPDIR="$work/tmp" "$build/lumenquill" "$@"
}
run "$input" >"$work/app1.log" 2>&1 &
app=$!
pids+=($app)
win=$(lq_window Lumenquill)
sleep 2  # the page's first paint; the only installed preset is chosen for the user
import -window root "$artifacts/session-1-added.png"
lq_click "$win" 538 446  # Transcribe

base="$work/in/talk.transcript-2"
for _ in $(seq 120); do [ -f "$base.json" ] && break; sleep 0.25; done
sleep 1.5
import -window root "$artifacts/session-2-numbered.png"
[ "$(cat "$work/in/talk.transcript.txt")" = "my own notes" ] || fail "the user's transcript was replaced"
grep -q "Hello world." "$base.txt" || fail "no numbered transcript: $(ls "$work/in")"
session="$work/config/Lumenquill/session.json"
for _ in $(seq 40); do grep -q '"status": "done"' "$session" 2>/dev/null && break; sleep 0.25; done
grep -q "talk.transcript-2.txt" "$session" || fail "the finished item is not in the session: $(cat "$session")"

kill "$app"
wait "$app" 2>/dev/null || true
run >"$work/app2.log" 2>&1 &
pids+=($!)
lq_window Lumenquill >/dev/null
sleep 3
import -window root "$artifacts/session-3-restored.png"
echo "session journey passed"

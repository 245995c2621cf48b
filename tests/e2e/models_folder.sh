#!/usr/bin/env bash
# The Models section in the real window: a model copied into the model folder while the
# window is open shows as installed without a restart, one removed by hand goes again,
# and one deleted through the section (after its confirmation) leaves the folder.
# What the page asked and was told is read from the developer build's call log; clicks
# go to fixed points of the 1100×750 window (lib.sh).
#
#   models_folder.sh BUILD_DIR ARTIFACT_DIR
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=$(cd "$1" && pwd)
artifacts=$2
mkdir -p "$artifacts"
lq_begin models
lq_display
lq_no_bus

mkdir -p "$work/models" "$work/tmp" "$work/in" "$work/home"
input="$work/in/standup.mp3"
"$build/bin/"*/ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=3 "$input"
"$build/make-test-model" "$work/tiny.bin" >/dev/null

HOME="$work/home" \
  XDG_CONFIG_HOME="$work/home/.config" LUMENQUILL_SMOKE_LOG=1 \
  TRANSCRIBER_MODELS="$work/models" TMPDIR="$work/tmp" "$build/lumenquill-developer" "$input" >"$work/app.log" 2>&1 &
pids+=($!)
win=$(lq_window Lumenquill)

# waits_for <what> <extended regex>: until the call log has a matching line.
waits_for() {
  for _ in $(seq 100); do grep -qE "$2" "$work/app.log" && return 0; sleep 0.1; done
  fail "$1"
}
catalogue_says() { echo "call ModelCatalog -> .*\"installed\":$1,\"name\":\"tiny\""; }
marks() { grep -cE "$(catalogue_says "$1")" "$work/app.log" || true; }

waits_for "the file never reached the page" "call ProbeMediaFiles -> "
sleep 1.5  # the settings panel's first paint
lq_click "$win" 928 199   # "Manage models…"
sleep 1
import -window root "$artifacts/models-1-open.png"

cp "$work/tiny.bin" "$work/models/ggml-tiny.bin"
waits_for "a model copied into the folder did not show" "$(catalogue_says true)"
sleep 0.5
import -window root "$artifacts/models-2-placed.png"

before=$(marks false)
rm "$work/models/ggml-tiny.bin"
for _ in $(seq 100); do (($(marks false) > before)) && break; sleep 0.1; done
(($(marks false) > before)) || fail "a model removed by hand still showed"

cp "$work/tiny.bin" "$work/models/ggml-tiny.bin"
waits_for "the model copied back did not show" "$(catalogue_says true)"
sleep 0.5
lq_click "$win" 824 229   # "Delete…" on the tiny row, under the model folder line
sleep 0.7
import -window root "$artifacts/models-3-confirm.png"
[[ -f $work/models/ggml-tiny.bin ]] || fail "deleted before the confirmation"
lq_click "$win" 772 247   # "Delete"
waits_for "the deletion was not asked for" "call DeleteModel -> "
for _ in $(seq 50); do [[ -f $work/models/ggml-tiny.bin ]] || break; sleep 0.1; done
[[ ! -f $work/models/ggml-tiny.bin ]] || fail "the model is still in the folder"
sleep 0.7
import -window root "$artifacts/models-4-deleted.png"
echo "models section: placed, removed and deleted models shown without a restart"

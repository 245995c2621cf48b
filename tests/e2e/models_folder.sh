#!/usr/bin/env bash
# The Models section in the real window: a model copied into the model folder while the
# window is open shows as installed without a restart, one removed by hand goes again,
# and one deleted through the section (after its confirmation) leaves the folder.
# What the page asked and was told is read from the developer build's call log; what it
# shows, and where to click, from the page itself (lib.sh).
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

logged() { grep -qE "$1" "$work/app.log"; }
catalogue_says() { echo "call ModelCatalog -> .*\"installed\":$1,\"name\":\"tiny\""; }
# The tiny row of the Models dialog: shown at all, and whether it says it is installed.
row='document.querySelector("[data-model=tiny]")'
shown_installed() { echo "!!$row && $row.textContent.includes(\"Installed\") === $1"; }

lq_wait "the file never reached the page" 60 logged "call ProbeMediaFiles -> "
lq_click_on "$win" button "Manage models…"
lq_page_wait "the Models dialog did not open" 30 "$(shown_installed false)"
import -window root "$artifacts/models-1-open.png"

cp "$work/tiny.bin" "$work/models/ggml-tiny.bin"
lq_wait "a model copied into the folder was not listed" 30 logged "$(catalogue_says true)"
lq_page_wait "a model copied into the folder did not show as installed" 30 "$(shown_installed true)"
import -window root "$artifacts/models-2-placed.png"

rm "$work/models/ggml-tiny.bin"
lq_page_wait "a model removed by hand still showed" 30 "$(shown_installed false)"

cp "$work/tiny.bin" "$work/models/ggml-tiny.bin"
lq_page_wait "the model copied back did not show" 30 "$(shown_installed true)"
lq_click_on "$win" "[data-model=tiny] button" "Delete…"
lq_find "$win" "[data-model=tiny] button" "Keep" >/dev/null
import -window root "$artifacts/models-3-confirm.png"
[[ -f $work/models/ggml-tiny.bin ]] || fail "deleted before the confirmation"
lq_click_on "$win" "[data-model=tiny] button" "Delete"
lq_wait "the deletion was not asked for" 30 logged "call DeleteModel -> "
lq_wait "the model is still in the folder" 30 test ! -e "$work/models/ggml-tiny.bin"
lq_page_wait "the deleted model still showed as installed" 30 "$(shown_installed false)"
import -window root "$artifacts/models-4-deleted.png"
echo "models section: placed, removed and deleted models shown without a restart"

#!/usr/bin/env bash
# Runs the GNU parallel example of docs/at-scale.md as written there: the block after
# "<!-- tested: parallel-local -->", in a folder with an archive of spoken files, the
# command on PATH as `lumenquill`. Every file must have its transcript and a row of
# exit status 0 in the job log.
#
#   at_scale.sh SOURCE_DIR PROGRAM TOOL_DIR MAKE_TEST_MODEL
set -euo pipefail
src=$1 program=$2 tools=$3 make_model=$4
work=$(mktemp -d /tmp/lq-at-scale-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

block=$(awk '/<!-- tested: parallel-local -->/ {on = 1; next}
             on && /^```/ {if (inside) exit; inside = 1; next}
             inside {print}' "$src/docs/at-scale.md")
[[ -n $block ]] || fail "no tested block in docs/at-scale.md"

mkdir -p "$work/bin" "$work/models" "$work/tmp" "$work/run/archive/2024" "$work/run/archive/2025 talks"
ln -s "$program" "$work/bin/lumenquill"
"$make_model" "$work/models/ggml-base.bin" >/dev/null
inputs=("2024/one.mp3" "2024/two.wav" "2025 talks/three four.mp3" "2025 talks/five.mp3")
for f in "${inputs[@]}"; do
  "$tools/ffmpeg" -hide_banner -loglevel error -f lavfi -i sine=frequency=440:duration=3 "$work/run/archive/$f"
done

cd "$work/run"
PATH=$work/bin:$PATH TRANSCRIBER_MODELS=$work/models TMPDIR=$work/tmp bash -euo pipefail -c "$block" ||
  fail "the example failed (exit status $?)"

for f in "${inputs[@]}"; do
  stem=${f%.*}
  t="archive/$(dirname "$stem")/$(basename "$stem" | tr ' ' _).transcript.txt"
  grep -q "Hello world." "$t" || fail "no transcript $t"
done
rows=$(awk -F'\t' 'NR > 1 && $7 == 0' jobs.log | wc -l)
((rows == ${#inputs[@]})) || fail "jobs.log has $rows rows of status 0: $(cat jobs.log)"
[[ -z $(ls -A "$work/tmp" | grep -v '^parallel' || true) ]] || fail "left in TMPDIR: $(ls -A "$work/tmp")"
echo "ok: the parallel example transcribed ${#inputs[@]} files with two local workers"

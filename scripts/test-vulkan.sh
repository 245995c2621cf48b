#!/usr/bin/env bash
# The Vulkan variant of the whisper tool: builds it (cached like every variant)
# and checks both ways it can run on a machine without a GPU:
#   1. no usable device: ggml skips CPU-type devices such as Mesa's lavapipe,
#      so the tool must fall back to its CPU back-end and say so;
#   2. lavapipe forced on (GGML_VK_VISIBLE_DEVICES=0, a test-only switch the
#      program never sets): the recognition itself runs through Vulkan, and the
#      engine reports the device by name. Fixed language only: lavapipe crashed
#      inside the driver with -l auto.
# On a machine with a real GPU the first check expects that GPU instead.
#
# Usage: scripts/test-vulkan.sh [BUILD_DIR]   (BUILD_DIR has lumenquill-cli and
# make-test-model; default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

"$root/scripts/deps.sh"  # the Vulkan build packages and lavapipe

tools=$build/vulkan-tool
LQ_WHISPER_VARIANT=vulkan "$root/scripts/build-whisper.sh" "$tools"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/make-test-model" "$work/ggml-vk.bin"
ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=440:duration=5" -ar 16000 -ac 1 "$work/tone.wav"

passed=0 failed=0
ok() { echo "ok $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1: $2"; failed=$((failed + 1)); }

# run NAME ARGS...: the tool on the test model; the transcript must be the script.
run() {
    local name=$1 rc=0
    shift
    rm -f "$work/out.txt"
    "$tools/whisper" -m "$work/ggml-vk.bin" -f "$work/tone.wav" -of "$work/out" -otxt -mc 0 -t 2 "$@" \
        >"$work/$name.out" 2>"$work/$name.err" || rc=$?
    if ((rc != 0)) || [[ "$(cat "$work/out.txt" 2>/dev/null)" != $' Hello world.\n This is a test.' ]]; then
        fail "$name" "exit status $rc, transcript: $(cat "$work/out.txt" 2>/dev/null || echo none); $(tail -n 3 "$work/$name.err")"
        return 1
    fi
}

if run fallback -l auto; then
    if grep -q '^whisper_backend_init_gpu: using Vulkan' "$work/fallback.err"; then
        grep -q 'Device type is CPU' "$work/fallback.err" \
            && fail fallback "picked a CPU-type Vulkan device by itself" || ok "fallback (a GPU is present: used it)"
    elif grep -q 'no GPU found' "$work/fallback.err" && grep -q '^system_info: n_threads = 2 ' "$work/fallback.err"; then
        ok "fallback to the CPU back-end"
    else
        fail fallback "neither a GPU nor the CPU reported: $(grep -i 'gpu\|vulkan' "$work/fallback.err" | head -n 3)"
    fi
fi

# Only lavapipe visible, so device 0 is it whatever else is installed.
lvp_icd=$(grep -l 'libvulkan_lvp' /usr/share/vulkan/icd.d/*.json | head -n1)
export VK_ICD_FILENAMES=$lvp_icd GGML_VK_VISIBLE_DEVICES=0
if run lavapipe -l en; then
    if grep -q '^whisper_backend_init_gpu: using Vulkan0 backend' "$work/lavapipe.err"; then
        ok "lavapipe runs the model through Vulkan"
    else
        fail lavapipe "did not run on Vulkan0: $(grep -i 'gpu\|vulkan' "$work/lavapipe.err" | head -n 3)"
    fi
fi

# The engine names the device from the tool's own lines.
mkdir -p "$work/models" "$work/tmp"
cp "$work/ggml-vk.bin" "$work/models/ggml-base.bin"
if TRANSCRIBER_WHISPER=$tools/whisper TRANSCRIBER_MODELS=$work/models TMPDIR=$work/tmp \
    "$build/lumenquill-cli" transcribe "$work/tone.wav" --model base --language en --output-dir "$work" --json --quiet \
    >"$work/engine.json"; then
    if grep -q '"ranOn":"GPU: llvmpipe' "$work/engine.json"; then
        ok "the engine reports the Vulkan device"
    else
        fail engine "ranOn is not the lavapipe device: $(cat "$work/engine.json" | head -c 400)"
    fi
else
    fail engine "job failed: $(head -c 400 "$work/engine.json")"
fi
unset VK_ICD_FILENAMES GGML_VK_VISIBLE_DEVICES

echo "$passed passed, $failed failed"
((failed == 0))

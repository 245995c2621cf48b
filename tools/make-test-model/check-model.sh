#!/usr/bin/env bash
# Checks that models from make-test-model make the real whisper program print
# exactly their script, on stdout and in its JSON and SRT/VTT files.
#
# Usage: check-model.sh MAKE_TEST_MODEL WHISPER
set -euo pipefail
export LC_ALL=C  # printf %f below must use a decimal point

if [[ $# -ne 2 ]]; then
    echo "usage: $0 MAKE_TEST_MODEL WHISPER" >&2
    exit 2
fi
make_model=$1
whisper=$2

if [[ ! -x "$whisper" ]]; then
    echo "FAIL: whisper program not found at '$whisper' (install it with scripts/build-whisper.sh)"
    exit 1
fi
ffmpeg=$(dirname "$whisper")/ffmpeg
[[ -x "$ffmpeg" ]] || ffmpeg=$(command -v ffmpeg) || { echo "FAIL: ffmpeg not found"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tone() {  # tone SECONDS -> path of a 16 kHz mono wav
    local out=$work/tone$1.wav
    [[ -f "$out" ]] || "$ffmpeg" -nostdin -loglevel error -f lavfi -i "sine=frequency=440:duration=$1" \
        -ar 16000 -ac 1 "$out"
    printf '%s\n' "$out"
}

# "from to text" per transcription element, text still JSON-escaped. The
# text never holds tabs or newlines (the generator refuses control
# characters), so flattening the file cannot merge or split texts.
json_segments() {
    tr -d '\n\t' <"$1" \
        | grep -o '"offsets": {"from": [0-9]*,"to": [0-9]*},"text": "\([^"\\]\|\\.\)*"' \
        | sed 's/^"offsets": {"from": \([0-9]*\),"to": \([0-9]*\)},"text": "\(.*\)"$/\1 \2 \3/' || true
}

# Each case sets: segs (make-test-model arguments after OUT_PATH), secs
# (tone length), args (extra whisper arguments), out (expected stdout lines
# after the leading empty one), json (expected json_segments lines), and
# optionally lang (expected auto-detected language) and srt/vtt (files).
case_default() {
    segs=() secs=5 args=(-l auto) lang=en
    out=("[00:00:00.000 --> 00:00:02.000]   Hello world."
         "[00:00:02.020 --> 00:00:04.000]   This is a test.")
    json=("0 2000  Hello world." "2020 4000  This is a test.")
}
case_translate_with_subtitles() {
    case_default
    args=(-l auto --translate -osrt -ovtt)
    srt=(1 "00:00:00,000 --> 00:00:02,000" " Hello world." ""
         2 "00:00:02,020 --> 00:00:04,000" " This is a test." "")
    vtt=(WEBVTT "" "00:00:00.000 --> 00:00:02.000" " Hello world." ""
         "00:00:02.020 --> 00:00:04.000" " This is a test." "")
}
case_three_segments_german() {
    segs=(--language de '0.5-1.5:Eins.' '1.52-2.98:Zwei  "Wörter" a\b' '3-4.5:Grüße — drei.')
    secs=5 args=(-l auto) lang=de
    out=("[00:00:00.500 --> 00:00:01.500]   Eins."
         '[00:00:01.520 --> 00:00:02.980]   Zwei  "Wörter" a\b'
         "[00:00:03.000 --> 00:00:04.500]   Grüße — drei.")
    json=("500 1500  Eins." '1520 2980  Zwei  \"Wörter\" a\\b' "3000 4500  Grüße — drei.")
}
# At every limit at once: 63 tokens, first start 1.00 s, last end 30.00 s.
# The tone outlasts 30 s so the last segment is not cut short.
case_limits() {
    segs=() out=() json=()
    local i t=1000 a b
    for i in $(seq 1 18); do
        a=$(printf '%d.%02d' $((t / 1000)) $((t % 1000 / 10)))
        b=$(printf '%d.%02d' $(((t + 500) / 1000)) $(((t + 500) % 1000 / 10)))
        segs+=("$a-$b:w$i")
        out+=("$(printf '[00:00:%06.3f --> 00:00:%06.3f]   w%d' "$a" "$b" "$i")")
        json+=("$t $((t + 500))  w$i")
        t=$((t + 1520))
    done
    segs+=('28-30:last two')
    out+=("[00:00:28.000 --> 00:00:30.000]   last two")
    json+=("28000 30000  last two")
    secs=30.5 args=(-l auto)
}
# The script restarts in each 30 s window of audio.
case_second_window() {
    case_default
    secs=35
    out+=("[00:00:30.000 --> 00:00:32.000]   Hello world."
          "[00:00:32.020 --> 00:00:34.000]   This is a test.")
    json+=("30000 32000  Hello world." "32020 34000  This is a test.")
}

fail() { echo "FAIL $name: $*"; case_ok=0; }

run_case() {
    segs=() args=() out=() json=() srt=() vtt=() lang='' secs=5
    "case_$name"
    case_ok=1
    local dir=$work/$name rc=0 problem='' f d wav
    mkdir -p "$dir"
    if ! "$make_model" "$dir/model.bin" "${segs[@]}" 2>"$dir/gen.err"; then
        fail "make-test-model failed: $(cat "$dir/gen.err")"
        return 1
    fi
    wav=$(tone "$secs")
    "$whisper" -m "$dir/model.bin" -f "$wav" -of "$dir/out" -otxt -oj -mc 0 -t 4 "${args[@]}" \
        >"$dir/stdout" 2>"$dir/stderr" || rc=$?
    # Exit 0 alone proves nothing: whisper also exits 0 without output files.
    ((rc == 0)) || problem="exit status $rc"
    for f in out.txt out.json ${srt:+out.srt} ${vtt:+out.vtt}; do
        [[ -f "$dir/$f" ]] || problem+="${problem:+, }no $f written"
    done
    if [[ -n "$problem" ]]; then
        fail "whisper: $problem: $(tail -n 5 "$dir/stderr")"
        return 1
    fi
    if ! d=$(diff <(printf '\n'; printf '%s\n' "${out[@]}") "$dir/stdout"); then
        fail "stdout differs (< expected, > got):"$'\n'"$d"
    fi
    if ! d=$(diff <(printf '%s\n' "${json[@]}") <(json_segments "$dir/out.json")); then
        fail "JSON offsets/text differ (< expected, > got):"$'\n'"$d"
    fi
    # The .txt holds the segment texts, one per line.
    if ! d=$(diff <(printf '%s\n' "${out[@]}" | sed 's/^\[[^]]*\]  //') "$dir/out.txt"); then
        fail ".txt differs (< expected, > got):"$'\n'"$d"
    fi
    if [[ -n "$lang" ]] && ! grep -q "auto-detected language: $lang " "$dir/stderr"; then
        fail "language $lang not auto-detected: $(grep -i 'language' "$dir/stderr" || true)"
    fi
    if ((${#srt[@]})) && ! d=$(diff <(printf '%s\n' "${srt[@]}") "$dir/out.srt"); then
        fail ".srt differs (< expected, > got):"$'\n'"$d"
    fi
    if ((${#vtt[@]})) && ! d=$(diff <(printf '%s\n' "${vtt[@]}") "$dir/out.vtt"); then
        fail ".vtt differs (< expected, > got):"$'\n'"$d"
    fi
    ((case_ok))
}

# v3 shifts every id after the language tokens by one (its 100th language) and
# reads 128 mel bins.
case_v3_vocabulary() {
    case_default
    segs=(--shape test-v3 --language yue)
    args=(-l auto --translate) lang=yue
}

passed=0 failed=0
for name in default translate_with_subtitles three_segments_german limits second_window v3_vocabulary; do
    if run_case; then
        echo "ok $name"
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
done

echo "$passed passed, $failed failed"
((failed == 0))

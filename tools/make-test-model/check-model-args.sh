#!/usr/bin/env bash
# Checks which scripts make-test-model accepts, that it refuses the rest with
# a message and no file, and that its output is reproducible.
#
# Usage: check-model-args.sh MAKE_TEST_MODEL
set -euo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: $0 MAKE_TEST_MODEL" >&2
    exit 2
fi
make_model=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
model=$work/model.bin

passed=0 failed=0
report() {  # report OK DESCRIPTION [DETAIL]
    if [[ $1 == ok ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL $2${3:+: $3}"
    fi
}

# N one-word segments of 0.1 s, 0.2 s apart from 0 s: 3 tokens each.
words() {
    local i
    for ((i = 0; i < $1; i++)); do
        printf '%d.%02d-%d.%02d:w%d\n' $((i * 200 / 1000)) $((i * 200 % 1000 / 10)) \
            $(((i * 200 + 100) / 1000)) $(((i * 200 + 100) % 1000 / 10)) "$i"
    done
}

# reject MESSAGE ARGS...: must exit non-zero, say MESSAGE, and leave no file.
reject() {
    local want=$1 rc=0
    shift
    rm -f "$model" "$model.tmp"
    "$make_model" "$@" 2>"$work/err" >/dev/null || rc=$?
    if ((rc == 0)); then
        report fail "accepted: $*"
    elif ! grep -qF -- "$want" "$work/err"; then
        report fail "refused without saying '$want': $*" "$(cat "$work/err")"
    elif [[ -e "$model" || -e "$model.tmp" ]]; then
        report fail "refused but left a file behind: $*"
    else
        report ok "$*"
    fi
}

# accept ARGS...: must write the model and no leftover temp file.
accept() {
    local rc=0
    rm -f "$model" "$model.tmp"
    "$make_model" "$model" "$@" 2>"$work/err" || rc=$?
    if ((rc != 0)); then
        report fail "refused: $*" "$(cat "$work/err")"
    elif [[ ! -s "$model" || -e "$model.tmp" ]]; then
        report fail "no model, or temp file left, for: $*"
    else
        report ok "$*"
    fi
}

reject "usage"
reject "unknown option"                 -x "$model"
reject "expected START-END:TEXT"        "$model" hello
reject "expected START-END:TEXT"        "$model" 0-2
reject "expected START-END before"      "$model" 2:text
reject "decimal seconds"                "$model" a-2:text
reject "decimal seconds"                "$model" 0-2.:text
reject "decimal seconds"                "$model" 0-2.0201:text
reject "multiples of 0.02"              "$model" 0-2.01:text
reject "end must be after start"        "$model" 2-1:text
reject "end must be after start"        "$model" 1-1:text
reject "must start by 1.00"             "$model" 1.02-2:text
reject "at most 30.00"                  "$model" 0-30.02:text
reject "at least 0.02 s after"          "$model" "0-2:a" "1.5-3:b"
reject "at least 0.02 s after"          "$model" "0-2:a" "2-3:b"
reject "text is empty"                  "$model" 0-2:
reject "text is empty"                  "$model" "0-2:   "
reject "control character"              "$model" $'0-2:tab\there'
reject "unknown language code"          "$model" --language xx
reject "needs a value"                  "$model" --language
reject "unknown shape 'huge'"           "$model" --shape huge
reject "needs a value"                  "$model" --shape
reject "for shape base"                 --shape base --language yue "$model"
mapfile -t w18 < <(words 18)
reject "script needs 64 tokens"         "$model" "${w18[@]}" "3.6-3.7:three words here"
reject "cannot write"                   "$work/missing/model.bin"
mkdir "$work/dir" && mkfifo "$work/fifo"
reject "not a regular file"             "$work/dir"
reject "not a regular file"             "$work/fifo"
if [[ -p "$work/fifo" && -d "$work/dir" && ! -e "$work/fifo.tmp" && ! -e "$work/dir.tmp" ]]; then
    report ok "non-regular targets untouched"
else
    report fail "a non-regular target was replaced or a temp file left"
fi

accept
accept --language=de "1-2:a" "2.02-3:b"
accept "0.000-1.980:three decimals" "2.00-3:b"
accept "${w18[@]}" "3.6-3.7:two words"    # exactly 63 tokens
accept "0.5-30:spans the window"
accept --shape test-v3 --language yue
accept --shape=tiny "${w18[@]}" "3.6-3.7:two words"    # aliases do not count against the budget
# The real tiny model's tensors: 39 M parameters, nearly all F16.
size=$(stat -c %s "$model")
if ((size > 75000000 && size < 80000000)); then report ok "tiny shape size"; else report fail "tiny shape is $size bytes"; fi

# Same script, same bytes: tests may cache or compare models.
"$make_model" "$work/a.bin" && "$make_model" "$work/b.bin"
if cmp -s "$work/a.bin" "$work/b.bin"; then report ok reproducible; else report fail "two runs differ"; fi
# Replacing an existing model must work (the rename overwrites it).
"$make_model" "$work/a.bin" "0-1:other" || true
if ! cmp -s "$work/a.bin" "$work/b.bin"; then report ok overwrite; else report fail "existing model not replaced"; fi

echo "$passed passed, $failed failed"
((failed == 0))

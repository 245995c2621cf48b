#!/usr/bin/env bash
# The loop remedies the tool offers (--suppress-nst, the entropy threshold -et, the
# log-prob threshold -lpt), each beside the engine's own arguments in the same run:
# what each changes in the text, how many temperature fallbacks it costs, and the time
# (median ms and its ratio to the engine's own).
#
#   bench/loop-options/run.sh [BUILD_DIR]
#
# The fixtures are generated models that say a fixed script whatever they hear:
#   looped    "Thank you." ten times over, as a looping recogniser prints it;
#   ordinary  speech with the symbols a transcript needs: a clock time and an aside in
#             parentheses, each symbol its own token as the real vocabulary has them.
# Such a model is certain of every token, so a threshold can only fail a window and
# send the tool through its fallbacks; whether the text then changes is what is shown.
#
# Environment (defaults in brackets):
#   SHAPE    model shape [test]: base, small, ... for real dimensions and real cost.
#   RUNS     runs per option set [3].
#   THREADS  the tool's thread count [4].
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
tools="$build/bin/$(ls "$build/bin" | head -n1)"
shape=${SHAPE:-test}
runs=${RUNS:-3}
threads=${THREADS:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$tools/ffmpeg" -nostdin -loglevel error -f lavfi -i anullsrc=r=16000:cl=mono -t 30 "$work/in.wav"
looped=()
for ((i = 0; i < 10; i++)); do looped+=("$((i * 2)).$([ $i -eq 0 ] && echo 00 || echo 02)-$((i * 2 + 2)):Thank you."); done
shape_arg=()
[ "$shape" = test ] || shape_arg=(--shape "$shape")
"$build/make-test-model" "${shape_arg[@]}" "$work/looped.bin" "${looped[@]}" >/dev/null
"$build/make-test-model" "${shape_arg[@]}" "$work/ordinary.bin" "0-2:We meet at 10 : 30 on Monday." \
  "2.02-4:She said ( quietly ) that it was fine." >/dev/null

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
# The engine's own arguments, as it runs the tool.
engine_args=(-otxt -ojf -mc 0 -t "$threads" -l en)
option_sets=("" "--suppress-nst" "-et 2.8" "-et 3.6" "-lpt -0.5" "-lpt 0" "-nf")

run() {  # run FIXTURE OPTIONS → prints ms; leaves the text in $work/out.txt, the log in $work/stderr
  local t0 t1
  t0=$(now)
  # shellcheck disable=SC2086  # the option set is words on purpose
  "$tools/whisper" -m "$work/$1.bin" -f "$work/in.wav" -of "$work/out" "${engine_args[@]}" $2 \
    >"$work/stdout" 2>"$work/stderr" || { tail -n 20 "$work/stderr" >&2; exit 1; }
  t1=$(now)
  [ -s "$work/out.txt" ] || { echo "no transcript written" >&2; tail -n 20 "$work/stderr" >&2; exit 1; }
  echo $(((t1 - t0) / 1000000))
}

echo "shape: $shape; threads: $threads; runs: $runs; load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-9s %-15s %5s %-9s %11s %6s %5s  %s\n' fixture options lines "same text" fallbacks ms ratio "first line"
for fixture in looped ordinary; do
  # Rounds run every option set once, so a change in the machine's load falls on all.
  declare -A ms_of=()
  for ((i = 0; i < runs; i++)); do
    for k in "${!option_sets[@]}"; do
      rm -f "$work/out.txt"
      ms_of[$k]+="$(run "$fixture" "${option_sets[$k]}") "
      cp "$work/out.txt" "$work/$fixture.$k.txt"
      cp "$work/stderr" "$work/$fixture.$k.stderr"
    done
  done
  base_ms=$(printf '%s\n' ${ms_of[0]} | median)
  for k in "${!option_sets[@]}"; do
    opts=${option_sets[$k]}
    ms=$(printf '%s\n' ${ms_of[$k]} | median)
    same=no
    cmp -s "$work/$fixture.$k.txt" "$work/$fixture.0.txt" && same=yes
    fb=$(sed -n 's/.*fallbacks = *\([0-9]*\) p \/ *\([0-9]*\) h.*/\1 p \/ \2 h/p' "$work/$fixture.$k.stderr")
    printf '%-9s %-15s %5s %-9s %11s %6s %5s  %s\n' "$fixture" "${opts:-(engine)}" "$(wc -l <"$work/$fixture.$k.txt")" \
      "$same" "$fb" "$ms" "$(awk -v a="$ms" -v b="$base_ms" 'BEGIN {printf "%.2f", a / b}')" "$(head -n1 "$work/$fixture.$k.txt")"
  done
  unset ms_of
done

#!/usr/bin/env bash
# Start-up time and idle memory of the program against a bare web view built with the same
# libraries (bench/shell/bare.cpp), under an Xvfb of its own.
#   bench/shell/run.sh <build dir> [runs=7] [--explain]
# For each: time from process start to the page's first bound call (the program's
# LUMENQUILL_SMOKE_LOG line, the bare view's one message), and the PSS of the process and
# all its descendants (WebKit's web and network processes) after 3 s idle, from
# /proc/PID/smaps_rollup. Medians of the runs, and ratios program ÷ bare.
# --explain adds variants that switch single settings on or off, to see what costs what.
set -uo pipefail

build=$(cd "${1:?usage: run.sh <build dir> [runs] [--explain]}" && pwd) || exit 1
runs=${2:-7}
explain=${3:-}
# The developer program: the same build but for the call log that marks the first call.
prog=$build/lumenquill-developer
bare=$build/lq_bench_bare_webview
idle=${LQ_BENCH_IDLE:-3}
for f in "$prog" "$bare"; do [[ -x $f ]] || { echo "missing $f (build the lumenquill-developer and lq_bench_bare_webview targets)" >&2; exit 1; }; done

work=$(mktemp -d /tmp/lq-bench-XXXXXX)
xvfb=""
cleanup() { [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null; wait 2>/dev/null; [[ -n ${LQ_BENCH_KEEP:-} ]] || rm -rf "$work"; }
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export GSETTINGS_BACKEND=memory
unset WAYLAND_DISPLAY
mkdir -p "$work/models" "$work/home" "$work/cwd"

descendants() {
  local all=" $1 " grew=1
  while ((grew)); do
    grew=0
    for stat in /proc/[0-9]*/stat; do
      local pid=${stat#/proc/}; pid=${pid%/stat}
      [[ $all == *" $pid "* ]] && continue
      local ppid
      ppid=$(awk '{ sub(/.*\) /, ""); print $2 }' "$stat" 2>/dev/null) || continue
      if [[ $all == *" $ppid "* ]]; then all+="$pid "; grew=1; fi
    done
  done
  echo $all
}

pss_kb() {
  local total=0 kb
  for pid in "$@"; do
    kb=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null) || continue
    total=$((total + ${kb:-0}))
  done
  echo $total
}

# measure <label> <env and command...>: appends "startMs pssKB" to $work/<label>
measure() {
  local label=$1; shift
  local log=$work/$label.stderr
  local start_ns pid t_us ms pids
  start_ns=$(date +%s%N)
  (cd "$work/cwd" && exec env "$@") 2>"$log" &
  pid=$!
  for _ in $(seq 300); do
    t_us=$(grep -m1 -o 't=[0-9]*' "$log" 2>/dev/null | cut -c3-) && [[ -n $t_us ]] && break
    sleep 0.05
  done
  if [[ -z ${t_us:-} ]]; then
    echo "$label: no bound call within 15 s" >&2
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    return
  fi
  ms=$(( (t_us * 1000 - start_ns) / 1000000 ))
  sleep "$idle"
  pids=$(descendants "$pid")
  echo "$ms $(pss_kb $pids) $(wc -w <<<"$pids")" >>"$work/$label"
  kill $pids 2>/dev/null
  wait "$pid" 2>/dev/null
  for _ in $(seq 50); do
    local alive=0
    for p in $pids; do kill -0 "$p" 2>/dev/null && alive=1; done
    ((alive)) || break
    sleep 0.1
  done
}

program_env=(HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" TRANSCRIBER_FFMPEG="$work/none/ffmpeg"
  TRANSCRIBER_WHISPER="$work/none/whisper" TRANSCRIBER_MODELS="$work/models" LUMENQUILL_SMOKE_LOG=1)
bare_env=(HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config")

variants=(program bare)
declare -A cmd
cmd[program]="${program_env[*]} $prog"
cmd[bare]="${bare_env[*]} $bare"
if [[ $explain == --explain ]]; then
  # The program runs with the sandbox on, an ephemeral context and hardware acceleration
  # off; bare-as-program has the same three, so what is left is the page itself.
  variants+=(bare-hw-never bare-sandbox bare-ephemeral bare-as-program)
  cmd[bare-hw-never]="${cmd[bare]} --hw-never"
  cmd[bare-sandbox]="${cmd[bare]} --sandbox"
  cmd[bare-ephemeral]="${cmd[bare]} --ephemeral"
  cmd[bare-as-program]="${cmd[bare]} --sandbox --ephemeral --hw-never"
fi

for ((i = 1; i <= runs; i++)); do
  for v in "${variants[@]}"; do
    # shellcheck disable=SC2086
    measure "$v" ${cmd[$v]}
  done
  echo "run $i/$runs done" >&2
done

median() { sort -n | awk '{ a[NR] = $1 } END { if (NR) print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }
stat_of() { [[ -s $work/$1 ]] && awk -v c="$2" '{ print $c }' "$work/$1" | median; }
range_of() { [[ -s $work/$1 ]] && awk -v c="$2" '{ print $c }' "$work/$1" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "–" hi }'; }

bare_ms=$(stat_of bare 1)
bare_kb=$(stat_of bare 2)
printf '\n%-24s %8s %13s %9s %13s %6s %7s\n' "" "start ms" "(range)" "PSS MB" "(range)" "procs" "runs"
for v in "${variants[@]}"; do
  [[ -s $work/$v ]] || { printf '%-24s (no runs completed)\n' "$v"; continue; }
  ms=$(stat_of "$v" 1); kb=$(stat_of "$v" 2); procs=$(stat_of "$v" 3)
  printf '%-24s %8.0f %13s %9.1f %13s %6s %7s\n' "$v" "$ms" "($(range_of "$v" 1))" "$(bc -l <<<"$kb / 1024")" \
    "($(awk '{ printf "%.0f\n", $2 / 1024 }' "$work/$v" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "–" hi }'))" \
    "$procs" "$(wc -l <"$work/$v")"
done
if [[ -n $bare_ms && -n $bare_kb ]]; then
  echo
  for v in "${variants[@]}"; do
    [[ $v == bare || ! -s $work/$v ]] && continue
    printf '%-24s start %.2f×   memory %.2f×  (÷ bare)\n' "$v" "$(bc -l <<<"$(stat_of "$v" 1) / $bare_ms")" \
      "$(bc -l <<<"$(stat_of "$v" 2) / $bare_kb")"
  done
fi

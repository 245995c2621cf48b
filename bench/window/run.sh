#!/usr/bin/env bash
# The page's frames while the engine recognises on every idle processor, against the
# same page idle, in the same run: the developer program (its test-script folder lets
# this script run page scripts, tests/e2e/lib.sh) under an Xvfb of its own, a long
# recording given on its command line. An injected recorder keeps a
# requestAnimationFrame loop running and keeps every interval between its callbacks,
# the frame time a user would see, and long tasks where WebKit reports them.
#   idle         the recording listed and probed, the Fast preset chosen, nothing
#                running: IDLE seconds.
#   beside cli   the page idle while the command line (when the build has it)
#                recognises the same recording: the processors as busy, the page told
#                nothing, so any long frame is the machine's, not the page's work.
#   recognising  from the click on Transcribe until the page shows the job ended (or
#                CAP seconds), with a shape-true model installed under the Fast
#                preset's model name "base", so the engine cuts the recording in pieces
#                across the idle processors.
# WebKitGTK under Xvfb paints in software, so the idle phase shows what the
# environment gives; the ratio recognising ÷ idle of the longest frame is the figure.
# Each run starts the program afresh (a new settings folder) and runs every phase.
#
#   bench/window/run.sh [BUILD_DIR]
#
# Environment (defaults in brackets):
#   SHAPE    model shape installed as "base", from make-test-model --shape [small]
#   AUDIO    seconds of audio [600]; a tone with a second of silence around every 30 s
#            mark, where the pieces are cut
#   IDLE     seconds the idle phase records [20]
#   CAP      seconds the recognising phase records at most [600]
#   RUNS     runs, medians printed [3]
#   COMPARE  another build folder (say, of the commit before a change) whose program is
#            measured in the same run, runs interleaved with BUILD_DIR's [none]
#   SHOTS    a folder for a screenshot at the end of each phase [none]
#   QUICK=1  a short check of the script: SHAPE=base AUDIO=300 IDLE=5 RUNS=1
#
# Prints for each run and phase the frames, the longest, the 99th percentile, the
# frames over 50 ms and where they fell with the page's DOM changes in that frame; for
# the recognising phases the wall time (click to transcript on disk), what the engine
# chose (the result's "ran on" line) and, in the window, the niceness its tool
# processes ran at; then the medians and the ratios. The load average at the start and
# end of each phase says how quiet the machine was. WebKitGTK has no longtask entries
# (the script says which entry types it has).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
if [[ "${QUICK:-0}" = 1 ]]; then
    : "${SHAPE:=base}" "${AUDIO:=300}" "${IDLE:=5}" "${RUNS:=1}"
fi
SHAPE=${SHAPE:-small}
AUDIO=${AUDIO:-600}
IDLE=${IDLE:-20}
CAP=${CAP:-600}
RUNS=${RUNS:-3}
compare=
if [[ -n "${COMPARE:-}" ]]; then compare=$(cd "$COMPARE" && pwd); fi
if [[ -n "${SHOTS:-}" ]]; then mkdir -p "$SHOTS" && SHOTS=$(cd "$SHOTS" && pwd); fi

builds=("$build")
[[ -n "$compare" ]] && builds+=("$compare")
for b in "${builds[@]}"; do
    for t in "$b/lumenquill-developer" "$b/make-test-model"; do
        [[ -x "$t" ]] || { echo "missing $t: build the project first" >&2; exit 1; }
    done
done
tools=$build/bin/$(ls "$build/bin" | head -n1)
for c in Xvfb xdotool xdpyinfo jq python3; do
    command -v "$c" >/dev/null || { echo "missing $c (scripts/deps.sh)" >&2; exit 1; }
done

# shellcheck source=tests/e2e/lib.sh disable=SC2154  # lq_begin sets work
. "$root/tests/e2e/lib.sh"
lq_begin bench-window
app_pid=
cli_pid=
stop_app() {
    if [[ -n "$cli_pid" ]]; then
        kill "$cli_pid" 2>/dev/null || true
        wait "$cli_pid" 2>/dev/null || true
        cli_pid=
    fi
    if [[ -n "$app_pid" ]]; then
        kill "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
        app_pid=
    fi
}
trap 'stop_app; lq_end' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
lq_display
lq_no_bus

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

mkdir -p "$work/models" "$work/in" "$work/tmp" "$work/frames"
input=$work/in/talk.wav
transcript=$work/in/talk.transcript.json
"$tools/ffmpeg" -nostdin -loglevel error -f lavfi \
    -i "aevalsrc='if(between(mod(t,30),0.5,29.5),0.3*sin(2*PI*440*t),0)':s=16000:d=$AUDIO" -ac 1 "$input"
# bench/pieces' script: the model's whole token budget in every window.
script=()
for i in 0 1 2 3; do
    script+=("$((i * 6)).00-$((i * 6 + 5)).00:one two three four five six seven eight nine")
done
script+=("24.00-29.00:this is a test of the recognition speed.")
"$build/make-test-model" --shape "$SHAPE" "$work/models/ggml-base.bin" "${script[@]}" >/dev/null

# The recorder: intervals between animation frames in ms, from the first callback on,
# until the selector matches or the cap is reached. Stopping itself keeps the script
# from asking the page anything while it measures.
recorder() {
    local until cap=$2
    until=$(jq -Rn --arg s "$1" '$s')
    cat <<JS
(() => {
  const r = window.__lqFrames = { t: [], long: [], done: false, longtask: false,
    types: (typeof PerformanceObserver !== 'undefined' && PerformanceObserver.supportedEntryTypes) || [] };
  const until = $until, cap = $cap;
  if (r.types.includes('longtask')) {
    r.longtask = true;
    r.obs = new PerformanceObserver((l) => { for (const e of l.getEntries()) r.long.push(e.duration); });
    r.obs.observe({ type: 'longtask' });
  }
  // The page's own changes between frames: a long frame after many is the page's work.
  let changed = 0;
  r.mo = new MutationObserver((l) => { changed += l.length; });
  r.mo.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  // The tool's events that reached the page in each frame, and the time from the first
  // of a batch to the end of the page's updates for it: those run in a microtask queued
  // by the first listener, so one queued from this later listener runs after them.
  if (!window.__lqEvents) {
    const e = window.__lqEvents = { n: 0, ms: 0, pending: false, at: 0 };
    window.lumenquill.on('transcribe:event', () => {
      e.n++;
      if (e.pending) return;
      e.pending = true;
      e.at = performance.now();
      queueMicrotask(() => { e.ms += performance.now() - e.at; e.pending = false; });
    });
  }
  const ev = window.__lqEvents;
  ev.n = 0; ev.ms = 0;
  r.m = []; r.e = []; r.j = [];
  let start = null, last = null;
  const tick = (now) => {
    if (start === null) start = now; else {
      r.t.push(Math.round((now - last) * 10) / 10); r.m.push(changed); r.e.push(ev.n); r.j.push(Math.round(ev.ms));
    }
    changed = 0; ev.n = 0; ev.ms = 0;
    last = now;
    if (r.stop || (until && document.querySelector(until)) || now - start >= cap) {
      r.span = Math.round(now - start);
      if (r.obs) r.obs.disconnect();
      r.mo.disconnect();
      r.done = true;
      return;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return true;
})()
JS
}
collect='window.__lqFrames.done ? { t: window.__lqFrames.t, m: window.__lqFrames.m, e: window.__lqFrames.e, j: window.__lqFrames.j, long: window.__lqFrames.long, span: window.__lqFrames.span,
  longtask: window.__lqFrames.longtask, types: window.__lqFrames.types } : null'

# The niceness of the tool processes of this run: whisper processes that inherited its TMPDIR.
tool_nice() {
    local pid
    for pid in $(pgrep -x whisper || true); do
        { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "TMPDIR=$work/tmp" || continue
        ps -o ni= -p "$pid" 2>/dev/null | tr -d ' ' || true  # it may have ended meanwhile
    done | sort -u | paste -sd/ -
}

# stats FILE: frames, longest, 99th percentile, frames over 50 ms, span in s, and
# where the first of those fell (s from the phase's start:ms:the page's DOM changes
# in that frame:the tool's events it received:ms from the first of them to the end of
# the page's updates), which tells the page's own work from a stall of the machine.
stats() {
    python3 - "$1" <<'PY'
import json, math, sys
d = json.load(open(sys.argv[1]))
t = d["t"]
s = sorted(t)
n = len(s)
p99 = s[max(0, math.ceil(0.99 * n) - 1)] if n else 0
m = d.get("m") or [0] * len(t)
e = d.get("e") or [0] * len(t)
j = d.get("j") or [0] * len(t)
at, clock = [], 0.0
for x, c, k, ms in zip(t, m, e, j):
    clock += x
    if x > 50: at.append(f"{clock / 1000:.1f}:{x:.0f}:{c}:{k}:{ms}")
where = " ".join(at[:8]) + (" …" if len(at) > 8 else "")
print("\t".join(map(str, (n, max(s, default=0), p99, len(at), round(d["span"] / 1000, 1), where or "-"))))
PY
}

results=$work/results.tsv
: >"$results"
longtask_note=

# measure LABEL BUILD RUN
measure() {
    local label=$1 b=$2 r=$3 win at t0 t1 ranon nice="" ok
    rm -f "$work/in/"talk.transcript.*
    XDG_CONFIG_HOME="$work/config-$label-$r" TRANSCRIBER_MODELS="$work/models" TMPDIR="$work/tmp" \
        "$b/lumenquill-developer" "$input" >"$work/app-$label-$r.log" 2>&1 &
    app_pid=$!
    win=$(lq_window Lumenquill 60)
    lq_page_wait "the recording was not listed with its length" 60 \
        '(() => { const r = document.querySelector("[data-status=new]"); return !!r && /\d/.test(r.innerText); })()'
    lq_click_on "$win" "[data-preset=fast] [data-choice]"
    lq_page_wait "the Fast card was not chosen" 30 '!!document.querySelector("[data-preset=fast] [aria-pressed=true]")'
    lq_page_wait "the model was not ready" 30 '!!document.querySelector("[data-status-line=ready]")'
    at=$(lq_find "$win" "button[aria-describedby=start-line]")

    echo "-- $label, run $((r + 1)): idle, load average at start: $(loadavg)"
    lq_eval "$(recorder "" $((IDLE * 1000)))" >/dev/null
    sleep "$IDLE"  # the measured span
    lq_page_wait "the idle recorder did not stop" 30 'window.__lqFrames.done'
    lq_eval "$collect" >"$work/frames/$label-$r-idle.json"
    echo "   load average at end: $(loadavg)"
    [[ -n "${SHOTS:-}" ]] && import -window root "$SHOTS/$label-$((r + 1))-idle.png"
    printf '%s\t%s\tidle\t%s\t\t\t\n' "$label" "$r" "$(stats "$work/frames/$label-$r-idle.json")" >>"$results"

    # The same recognition by the command line beside the idle page: the machine as
    # busy, the page told nothing, so what remains is the processors' share alone.
    if [[ -x "$b/lumenquill-cli" ]]; then
        echo "-- $label, run $((r + 1)): idle beside the command line recognising, load average at start: $(loadavg)"
        rm -rf "$work/cli-out" && mkdir -p "$work/cli-out"
        lq_eval "$(recorder "" $((CAP * 1000)))" >/dev/null
        t0=$(date +%s%N)
        TRANSCRIBER_MODELS="$work/models" TMPDIR="$work/tmp" "$b/lumenquill-cli" transcribe "$input" --model base \
            --decoding quick --language en --output-dir "$work/cli-out" --json --quiet >"$work/cli.json" 2>"$work/cli.log" &
        cli_pid=$!
        wait "$cli_pid" || fail "the command line's run failed: $(tail -c 400 "$work/cli.json")"
        cli_pid=
        t1=$(date +%s%N)
        lq_eval 'window.__lqFrames.stop = true' >/dev/null
        lq_page_wait "the recorder did not stop" 30 'window.__lqFrames.done'
        lq_eval "$collect" >"$work/frames/$label-$r-beside.json"
        echo "   load average at end: $(loadavg)"
        ranon=$(jq -r 'select(.event? == "result") | .ranOn // ""' "$work/cli.json" | tail -n1)
        printf '%s\t%s\tbeside\t%s\t%s\t%s\t-\n' "$label" "$r" "$(stats "$work/frames/$label-$r-beside.json")" \
            "$(((t1 - t0) / 1000000))" "$ranon" >>"$results"
    fi

    echo "-- $label, run $((r + 1)): recognising, load average at start: $(loadavg)"
    lq_eval "$(recorder "[data-status=done], [data-status=error], [data-status=canceled]" $((CAP * 1000)))" >/dev/null
    t0=$(date +%s%N)
    xdotool mousemove "${at% *}" "${at#* }" click 1
    # The transcript reaches its final name only once complete; a failed job never
    # writes one, which the page says (asked seldom, so as not to disturb the frames).
    local deadline=$((SECONDS + CAP)) next=$SECONDS
    until [[ -f "$transcript" ]]; do
        ((SECONDS < deadline)) || fail "no transcript within $CAP s"
        if ((SECONDS >= next)); then
            next=$((SECONDS + 5))
            [[ -n "$nice" ]] || nice=$(tool_nice)
            ! lq_page_true '!!document.querySelector("[data-status=error], [data-status=canceled]")' ||
                fail "the job failed: $(lq_eval 'document.body.innerText' | head -c 600)"
        fi
        sleep 0.1
    done
    t1=$(date +%s%N)
    lq_page_wait "the recognising recorder did not stop" 60 'window.__lqFrames.done'
    lq_eval "$collect" >"$work/frames/$label-$r-busy.json"
    echo "   load average at end: $(loadavg)"
    [[ -n "${SHOTS:-}" ]] && import -window root "$SHOTS/$label-$((r + 1))-recognising.png"
    ok=$(lq_eval '!!document.querySelector("[data-status=done]")')
    [[ $ok == true ]] || fail "the job did not end done"
    ranon=$(lq_eval '[...document.querySelectorAll("p")].map((p) => p.innerText).join(" · ").split(" · ")
        .find((s) => /thread|CPU|GPU/.test(s)) ?? ""' | jq -r .)
    printf '%s\t%s\tbusy\t%s\t%s\t%s\t%s\n' "$label" "$r" "$(stats "$work/frames/$label-$r-busy.json")" \
        "$(((t1 - t0) / 1000000))" "$ranon" "${nice:-?}" >>"$results"
    [[ -n "$longtask_note" ]] || longtask_note=$(jq -r 'if .longtask then "long tasks reported: \(.long | length)"
        else "no PerformanceObserver longtask in this WebKit (entry types: \(.types | join(", ")))" end' \
        "$work/frames/$label-$r-busy.json")

    stop_app
    rm -rf "$work/config-$label-$r"
    local left
    # The program's instance lock outlives it by design: a claim, not a leftover.
    left=$(ls -A "$work/tmp" | grep -v '^lumenquill-instance-[0-9]*\.lock$' || true)
    [[ -z "$left" ]] || fail "temporary files left behind: $left"
}

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) processors," \
    "$(awk '/MemAvailable/ {printf "%.1f GB available", $2 / 1048576}' /proc/meminfo)"
echo "audio: $AUDIO s, model shape $SHAPE as base (Fast preset), idle span $IDLE s, runs: $RUNS, $(date -u '+%F %H:%M UTC')"
labels=(build)
[[ -n "$compare" ]] && labels+=(compare)
echo "build: $build${compare:+; compare: $compare}"
for ((r = 0; r < RUNS; r++)); do
    # Interleaved, the order turned each run, so a drift in the machine's load falls on both.
    order=(0 1)
    ((r % 2 == 1)) && order=(1 0)
    for i in "${order[@]}"; do
        ((i < ${#builds[@]})) || continue
        measure "${labels[$i]}" "${builds[$i]}" "$r"
    done
done

echo
echo "$longtask_note"
python3 - "$results" <<'PY'
import csv, statistics, sys
rows = list(csv.reader(open(sys.argv[1]), delimiter="\t"))
names = {"idle": "idle", "beside": "beside cli", "busy": "recognising"}
print(f"{'build':8} {'run':>4} {'phase':12} {'frames':>7} {'longest':>9} {'p99':>8} {'>50ms':>6} {'span':>7} {'wall':>7}  engine chose; tool nice")
for label, run, phase, n, longest, p99, over, span, where, wall, ranon, nice in rows:
    w = f"{int(wall) / 1000:.1f}s" if wall else ""
    extra = f"{ranon}; nice {nice}" if wall else ""
    print(f"{label:8} {int(run) + 1:>4} {names[phase]:12} {n:>7} {longest:>7}ms"
          f" {p99:>6}ms {over:>6} {span:>6}s {w:>7}  {extra}")
    if where != "-":
        print(f"{'':14}over 50 ms at (s:ms:changes:events:update ms): {where}")
print()
print("medians:")
for label in dict.fromkeys(r[0] for r in rows):
    med = {}
    for phase in ("idle", "beside", "busy"):
        sel = [r for r in rows if r[0] == label and r[2] == phase]
        if not sel: continue
        med[phase] = {k: statistics.median(float(r[i]) for r in sel)
                      for k, i in (("frames", 3), ("longest", 4), ("p99", 5), ("over", 6))}
        if phase != "idle":
            med[phase]["wall"] = statistics.median(int(r[9]) for r in sel) / 1000
        m = med[phase]
        print(f"  {label:8} {names[phase]:12} frames {m['frames']:.0f}, longest {m['longest']:.1f} ms,"
              f" p99 {m['p99']:.1f} ms, over 50 ms {m['over']:.0f}" + (f", wall {m['wall']:.1f} s" if phase != "idle" else ""))
    print(f"  {label:8} longest frame recognising ÷ idle: {med['busy']['longest'] / med['idle']['longest']:.2f}"
          + (f"; beside the command line ÷ idle: {med['beside']['longest'] / med['idle']['longest']:.2f}" if "beside" in med else ""))
PY

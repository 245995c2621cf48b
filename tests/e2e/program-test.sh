#!/usr/bin/env bash
# The program itself, as a user starts it.
#   program-test.sh start <lumenquill-developer> <artifacts dir>
#     Under an Xvfb of its own, with neither tool present and no model installed: the
#     window is titled "Lumenquill" at 1100×750, the page loads and ModelCatalog answers
#     seven models, none installed (seen through LUMENQUILL_SMOKE_LOG). Leaves a
#     screenshot in the artifacts folder.
#   program-test.sh inspector <lumenquill> <lumenquill-developer>
#     WebKit's inspector variables open no port in the program (and one in the developer
#     build, which shows the check works).
#   program-test.sh no-display <lumenquill>
#     Without a display the program ends at once with a failure status and a message.
set -uo pipefail
. "$(dirname "$0")/lib.sh"

mode=$1
prog=$2

# The program's own output is what says why.
fail() {
  echo "FAIL: $*" >&2
  [[ -n ${work:-} && -f $work/stderr ]] && { echo "--- program stderr:" >&2; tail -n 40 "$work/stderr" >&2; }
  exit 1
}

if [[ $mode == no-display ]]; then
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$prog" 2>&1)
  rc=$?
  [[ $rc -ne 0 && $rc -ne 124 ]] || fail "exit status $rc without a display"
  [[ $out == *"cannot open a display"* ]] || fail "unexpected message: $out"
  echo "ok: exit status $rc, \"$out\""
  exit 0
fi

[[ $mode == start || $mode == inspector ]] || fail "unknown mode $mode"
lq_begin program-test
lq_display 1280x1024

mkdir -p "$work/models" "$work/home" "$work/cwd"
lq_no_bus
# The program clears a dead run's leftovers from its temporary folder: this one's own.
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"

if [[ $mode == inspector ]]; then
  # inspector <program> <developer program>: with WebKit's inspector variables set, the
  # program opens no port; the developer program, built the same but for that, does.
  port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
  # try <program>: "open" or "closed" after the window has shown and the page has had time.
  try() {
    local port
    for _ in $(seq 20); do
      port=$((20000 + RANDOM % 20000))
      port_open "$port" || break
    done
    (cd "$work/cwd" && exec env HOME="$work/home" GSETTINGS_BACKEND=memory TRANSCRIBER_MODELS="$work/models" \
      WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$port" WEBKIT_INSPECTOR_SERVER="127.0.0.1:$((port + 1))" "$1") \
      2>"$work/stderr" &
    local pid=$!
    pids+=($pid)
    lq_window Lumenquill >/dev/null
    local state=closed
    for _ in $(seq 50); do
      if port_open "$port" || port_open $((port + 1)); then state=open; break; fi
      sleep 0.1
    done
    kill "$pid"
    wait "$pid" 2>/dev/null
    echo "$state"
  }
  [[ $(try "$prog") == closed ]] || fail "the program opened the inspector's port"
  [[ $(try "$3") == open ]] || fail "the developer program opened no inspector port: the check proves nothing"
  echo "ok: no inspector port from the program; the developer program opens one"
  exit 0
fi

artifacts=$3
mkdir -p "$artifacts"
(
  cd "$work/cwd" &&
  exec env -u WAYLAND_DISPLAY HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" GSETTINGS_BACKEND=memory \
    TRANSCRIBER_FFMPEG="$work/missing/ffmpeg" TRANSCRIBER_WHISPER="$work/missing/whisper" \
    TRANSCRIBER_MODELS="$work/models" LUMENQUILL_SMOKE_LOG=1 "$prog"
) 2>"$work/stderr" &
prog_pid=$!
pids+=($prog_pid)

geometry=""
for _ in $(seq 150); do
  kill -0 "$prog_pid" 2>/dev/null || fail "the program ended at start"
  geometry=$(xdotool search --onlyvisible --name '^Lumenquill$' getwindowgeometry 2>/dev/null) && break
  sleep 0.1
done
[[ -n $geometry ]] || fail "no visible window titled Lumenquill"
[[ $geometry == *"Geometry: 1100x750"* ]] || fail "window geometry: $geometry"

catalog=""
for _ in $(seq 150); do
  catalog=$(grep -m1 ' call ModelCatalog -> ' "$work/stderr") && break
  sleep 0.1
done
[[ -n $catalog ]] || fail "the page never called ModelCatalog"
rows=$(grep -o '"name":' <<<"$catalog" | wc -l)
[[ $rows -eq 7 ]] || fail "ModelCatalog answered $rows rows: $catalog"
[[ $(grep -o '"installed":false' <<<"$catalog" | wc -l) -eq 7 ]] || fail "a model counts as installed: $catalog"
[[ $catalog == *'{"ok":true,'* ]] || fail "ModelCatalog rejected: $catalog"

# The page has drawn its answer: with no model installed it offers the first download.
lq_page_wait "the page did not offer a first model" 60 '!!document.querySelector("[data-first-model]")'
import -window root "$artifacts/lumenquill-start.png" || fail "screenshot failed"
kill -0 "$prog_pid" 2>/dev/null || fail "the program ended after start"
if grep -E -- '-CRITICAL|-ERROR' "$work/stderr" >/dev/null; then
  fail "errors logged at start"
fi

echo "ok: $geometry"
echo "ok: $catalog"
echo "screenshot: $artifacts/lumenquill-start.png"

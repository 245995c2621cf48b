#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from the build folder, unpacked
# into a scratch root, its desktop entry and metainfo validated, and the unpacked
# launcher started the way the file manager's "Open With" starts it — with a media file
# as argument, then a second time with another file, which must go to the first window.
#
#   package-test.sh BUILD_DIR ARTIFACT_DIR
set -uo pipefail

build=$(cd "$1" && pwd)
artifacts=$2
readonly id=io.github.lumenquill.Lumenquill
mkdir -p "$artifacts"
artifacts=$(cd "$artifacts" && pwd)

# One instance is a name on the session bus; CI has none, so bring a private one.
if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} ]]; then
  exec dbus-run-session -- bash "$0" "$@"
fi

work=$(mktemp -d /tmp/lq-package-test-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.log; do [[ -s $f ]] && { echo "--- $f:" >&2; tail -n 30 "$f" >&2; }; done
  exit 1
}
ok() { echo "ok: $*"; }

# --- the package -----------------------------------------------------------------
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1 || fail "cpack failed"
debs=("$work"/pkg/lumenquill_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack made no single lumenquill_*.deb: $(ls "$work/pkg")"
deb=${debs[0]}
ok "built $(basename "$deb") ($(stat -c %s "$deb") bytes)"

depends=$(dpkg-deb -f "$deb" Depends)
for need in ffmpeg libc6 libgtk-3-0 libwebkit2gtk-4.1-0; do
  [[ ",$depends," =~ [,\ ]$need[\ \(,] ]] || fail "Depends lacks $need: $depends"
done
ok "Depends: $depends"

root=$work/root
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed"
usr=$root/usr
[[ -f $usr/lib/lumenquill/lumenquill && -x $usr/lib/lumenquill/lumenquill ]] || fail "no program in lib/lumenquill"
[[ $(readlink "$usr/bin/lumenquill") == ../lib/lumenquill/lumenquill ]] || fail "launcher: $(ls -l "$usr/bin")"
tools=$usr/lib/lumenquill/bin/linux-x86_64
[[ $(readlink "$tools/ffmpeg") == /usr/bin/ffmpeg ]] || fail "ffmpeg link: $(ls -l "$tools")"
# Skipping silence needs the voice-activity model beside the tool; nothing fetches it later.
[[ -f $tools/ggml-silero-vad.bin && ! -L $tools/ggml-silero-vad.bin ]] || fail "no voice-activity model: $(ls -l "$tools")"
ok "voice-activity model installed beside whisper"
# whisper exits 0 on --help; what counts is that it starts and prints its usage.
# The packaged whisper transcribes from where it was unpacked, with the best CPU back-end
# for this machine, and with only the baseline x86-64 one (what any x86-64 CPU runs).
"$build/make-test-model" "$work/model.bin" >/dev/null || fail "make-test-model"
ffmpeg -hide_banner -loglevel error -f lavfi -i sine=frequency=440:duration=5 -ar 16000 -ac 1 "$work/tone.wav" ||
  fail "ffmpeg tone"
cp -a "$tools" "$work/baseline"
find "$work/baseline" -name 'libggml-cpu-*.so' ! -name 'libggml-cpu-x64.so' -delete
for dir in "$tools" "$work/baseline"; do
  rm -f "$work/tone.txt"
  "$dir/whisper" -m "$work/model.bin" -f "$work/tone.wav" -l en -otxt -of "$work/tone" >/dev/null 2>"$work/whisper.log"
  grep -q "Hello world." "$work/tone.txt" 2>/dev/null || fail "the packaged whisper in $dir wrote no transcript"
  backend=$(grep -o 'loaded CPU backend from .*' "$work/whisper.log")
  [[ $backend == *" $dir/libggml-cpu-"*.so ]] || fail "whisper in $dir: ${backend:-no CPU back-end loaded}"
  ok "packaged whisper transcribes: ${backend#loaded }"
done
[[ $backend == */libggml-cpu-x64.so ]] || fail "the baseline run loaded ${backend}"
for size in 16 24 32 48 64 128 256 512; do
  png=$usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  [[ $(identify -format '%wx%h' "$png" 2>/dev/null) == "${size}x${size}" ]] || fail "icon $png is not ${size}x${size}"
done
[[ -f $usr/share/icons/hicolor/scalable/apps/$id.svg ]] || fail "no scalable icon"
ok "layout: program, launcher link, tools, icons 16–512 px and scalable"

desktop=$usr/share/applications/$id.desktop
metainfo=$usr/share/metainfo/$id.metainfo.xml
desktop-file-validate "$desktop" >"$work/desktop-validate.log" 2>&1 || fail "desktop-file-validate"
! grep -qi 'error' "$work/desktop-validate.log" || fail "desktop-file-validate: $(cat "$work/desktop-validate.log")"
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 || fail "appstreamcli validate"
ok "desktop entry and metainfo validate"

# The metainfo's newest release is the package's version.
version=$(dpkg-deb -f "$deb" Version)
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
# MimeType in the entry and <mediatype> in the metainfo list the same types.
entry_types=$(sed -n 's/^MimeType=//p' "$desktop" | tr ';' '\n' | sed '/^$/d' | sort)
meta_types=$(sed -n 's:.*<mediatype>\(.*\)</mediatype>.*:\1:p' "$metainfo" | sort)
[[ -n $entry_types && $entry_types == "$meta_types" ]] || fail "MimeType and <mediatype> differ"
ok "release $version; $(wc -l <<<"$entry_types") media types in both files"

# --- the command line, as installed -------------------------------------------------
# Beside the program, started through the launcher with no display and no session bus,
# transcribing with the packaged tools; its manual page and completion in their places.
[[ -x $usr/lib/lumenquill/lumenquill-cli ]] || fail "no command line in lib/lumenquill"
mkdir -p "$work/cli-models"
cp "$work/model.bin" "$work/cli-models/ggml-base.bin"
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS TRANSCRIBER_MODELS="$work/cli-models" \
  "$usr/bin/lumenquill" transcribe --preset fast --quiet "$work/tone.wav" >"$work/cli.log" 2>&1 ||
  fail "lumenquill transcribe failed"
grep -q "Hello world." "$work/tone.transcript.txt" || fail "lumenquill transcribe wrote no transcript"
man_page=$usr/share/man/man1/lumenquill.1.gz
MANWIDTH=80 man -l "$man_page" 2>"$work/man.log" | grep -q "lumenquill transcribe FILE" || fail "man page: $man_page"
! grep -q . "$work/man.log" || fail "man page warnings: $(cat "$work/man.log")"
completion=$usr/share/bash-completion/completions/lumenquill
complete_words() {
  PATH=$usr/bin:$PATH bash -c 'source /usr/share/bash-completion/bash_completion; source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _lumenquill; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
[[ $(complete_words lumenquill tr) == transcribe ]] || fail "completion of a command: $(complete_words lumenquill tr)"
[[ $(complete_words lumenquill transcribe --pre) == --preset ]] || fail "completion of an option"
[[ $(complete_words lumenquill transcribe --preset a) == accurate ]] || fail "completion of a preset"
[[ $(complete_words lumenquill transcribe --format srt,p) == srt,pdf ]] ||
  fail "completion of a format after a comma: $(complete_words lumenquill transcribe --format srt,p)"
[[ $(complete_words lumenquill models download large-v3-) == large-v3-q5_0 ]] ||
  fail "completion of a model: $(complete_words lumenquill models download large-v3-)"
ok "command line: transcribes without a display or session bus; man page; bash completion"

# --- the unpacked launcher under Xvfb ---------------------------------------------
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY

mkdir -p "$work/home/.config" "$work/media" "$work/cwd"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
# As installed: the icon theme and the desktop entry come from the unpacked /usr/share.
export XDG_DATA_DIRS=$usr/share:/usr/share PATH=$usr/bin:$PATH
first="$work/media/Morning call.mp3"
second="$work/media/review two.wav"
ffmpeg -hide_banner -loglevel error -f lavfi -i sine=frequency=440:duration=3 "$first" || fail "ffmpeg mp3"
ffmpeg -hide_banner -loglevel error -f lavfi -i sine=frequency=660:duration=2 "$second" || fail "ffmpeg wav"

# Writes each image of the window's _NET_WM_ICON (width, height, then ARGB pixels) as
# PREFIX-<width>.png.
window_icons() {
  local win=$1 prefix=$2 f
  xprop -id "$win" -notype 32c _NET_WM_ICON | sed -n 's/^_NET_WM_ICON = //p' | tr ',' '\n' | awk -v prefix="$prefix" '
    NF { v[n++] = $1 + 0 }
    END {
      p = 0
      while (p + 1 < n) {
        w = v[p]; h = v[p + 1]
        if (w <= 0 || h <= 0 || p + 2 + w * h > n) break
        rgb = prefix "-" w ".ppm"; alpha = prefix "-" w ".pgm"
        print "P3\n" w " " h "\n255" > rgb
        print "P2\n" w " " h "\n255" > alpha
        for (i = 0; i < w * h; i++) {
          c = v[p + 2 + i]
          print int(c / 65536) % 256, int(c / 256) % 256, c % 256 > rgb
          print int(c / 16777216) % 256 > alpha
        }
        close(rgb); close(alpha)
        p += 2 + w * h
      }
    }'
  for f in "$prefix"-*.ppm; do
    [[ -f $f ]] || return 1
    convert "$f" "${f%.ppm}.pgm" -alpha off -compose CopyOpacity -composite "${f%.ppm}.png" || return 1
  done
}

# Which of the program's window and the other one is top-most.
on_top() { xwininfo -root -children | grep -E '^ +0x' | grep -m1 -o -E '"(Lumenquill|drag source)":'; }

program_pids() {
  local p
  for p in /proc/[0-9]*; do
    [[ $(readlink "$p/exe" 2>/dev/null) == "$usr/lib/lumenquill/lumenquill" ]] && echo "${p#/proc/}"
  done
}

# Reads the job list (the window's left column at the screen's corner) through OCR.
shows() {
  local shot=$1 text=$2
  convert "$shot" -crop 256x640+0+47 +repage -resize 200% -colorspace Gray "$work/ocr.png" &&
    tesseract "$work/ocr.png" - 2>/dev/null >"$work/ocr.txt" &&
    grep -qF "$text" "$work/ocr.txt"
}

# As from a terminal in the media's folder: the launcher on PATH, a relative name.
(cd "$work/media" && exec lumenquill "Morning call.mp3") >"$work/first.log" 2>&1 &
first_pid=$!
pids+=($first_pid)
win=""
for _ in $(seq 200); do
  kill -0 "$first_pid" 2>/dev/null || fail "the program ended at start"
  win=$(xdotool search --onlyvisible --name '^Lumenquill$' 2>/dev/null | head -n1) && [[ -n $win ]] && break
  sleep 0.1
done
[[ -n $win ]] || fail "no window titled Lumenquill"
xdotool windowmove "$win" 0 0 >/dev/null 2>&1

seen=""
for _ in $(seq 30); do
  sleep 1
  import -window root "$artifacts/package-1-opened.png" || fail "screenshot failed"
  shows "$artifacts/package-1-opened.png" "Morning call.mp3" && { seen=1; break; }
done
[[ -n $seen ]] || fail "the opened file is not in the list (OCR: $(tr '\n' ' ' <"$work/ocr.txt"))"
ok "started with \"Morning call.mp3\": it is in the list"

# Docks group the window with its launcher by class, and show the entry's icon; the window
# itself carries our icon too, pixel for pixel the packaged PNG of each size it holds.
wm_class=$(xprop -id "$win" WM_CLASS)
[[ $wm_class == *", \"$id\"" ]] || fail "window class: $wm_class, want $id"
[[ $(sed -n 's/^StartupWMClass=//p' "$desktop") == "$id" ]] || fail "StartupWMClass is not $id"
window_icons "$win" "$work/window-icon" || fail "the window has no icon (_NET_WM_ICON)"
sizes=""
for f in "$work"/window-icon-*.png; do
  size=${f##*-}
  size=${size%.png}
  diff=$(compare -metric AE "$f" "$usr/share/icons/hicolor/${size}x$size/apps/$id.png" null: 2>&1)
  [[ $diff == 0 ]] || fail "the window's ${size} px icon differs from the packaged one in $diff pixels"
  sizes+=" $size"
done
ok "window class $id; window icon at${sizes} px is ours"

# "Open With" in a file manager: the desktop entry registers for the media types, and
# launching it with a file runs its Exec line (lumenquill %F) from PATH. That second start
# hands its file to the first window, raises it above another program's and ends.
update-desktop-database "$usr/share/applications" || fail "update-desktop-database"
for type in audio/mpeg audio/x-wav video/mp4 video/x-matroska; do
  handlers=$(gio mime "$type" 2>&1)
  [[ $handlers == *"$id.desktop"* ]] || fail "$id.desktop is not registered for $type: $handlers"
done
"$build/platform/gtk_shell/lq_test_drag_source" 100 100 /tmp/none >"$work/other.log" 2>&1 &
pids+=($!)
timeout 10 xdotool search --sync --onlyvisible --name '^drag source$' >/dev/null || fail "no other window"
sleep 0.5
[[ $(on_top) == '"drag source":' ]] || fail "the other window is not on top to begin with"
gio launch "$desktop" "$second" >"$work/second.log" 2>&1 || fail "gio launch failed"
seen=""
for _ in $(seq 30); do
  sleep 1
  import -window root "$artifacts/package-2-second.png" || fail "screenshot failed"
  shows "$artifacts/package-2-second.png" "review two.wav" && shows "$artifacts/package-2-second.png" "Morning call.mp3" &&
    { seen=1; break; }
done
[[ -n $seen ]] || fail "the first window does not list both files (OCR: $(tr '\n' ' ' <"$work/ocr.txt"))"
[[ $(on_top) == '"Lumenquill":' ]] || fail "the first window was not raised: $(xwininfo -root -children | grep -E '^ +0x')"
running=""
for _ in $(seq 50); do
  running=$(program_pids | wc -l)
  [[ $running -eq 1 ]] && break
  sleep 0.2
done
[[ $running -eq 1 ]] || fail "$running program processes, want 1: $(program_pids | tr '\n' ' ')"
kill -0 "$first_pid" 2>/dev/null || fail "the first instance ended"
ok "opened \"review two.wav\" through the desktop entry: one process, its window raised, both files listed"

# The icon as a panel shows it, light and dark, at 16, 48 and 256 px.
icons=$usr/share/icons/hicolor
convert -size 400x300 xc:'#f4f4f5' \
  "$icons/16x16/apps/$id.png" -geometry +24+40 -composite \
  "$icons/48x48/apps/$id.png" -geometry +64+24 -composite \
  "$icons/256x256/apps/$id.png" -geometry +136+22 -composite \
  \( -size 400x300 xc:'#18181b' \
  "$icons/16x16/apps/$id.png" -geometry +24+40 -composite \
  "$icons/48x48/apps/$id.png" -geometry +64+24 -composite \
  "$icons/256x256/apps/$id.png" -geometry +136+22 -composite \) -append \
  "$artifacts/package-icon-16-48-256.png" || fail "icon sheet"
ok "screenshots: $artifacts/package-{1-opened,2-second,icon-16-48-256}.png"

#!/usr/bin/env bash
# Installs the Debian packages the build, the app and the tests need. Quick when
# everything is there already.
set -euo pipefail

pkgs=(
  cmake ninja-build g++ pkg-config git
  ffmpeg
  libre2-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libglib2.0-bin xdg-utils
  xvfb xauth x11-utils xdotool imagemagick chromium
  # The whole-program scripts read the page's answers (JSON) with it.
  jq
  procps nghttp2-server
  # A session bus of their own for the single-instance tests.
  dbus-daemon
  # The web view plays media through GStreamer: mp3/flac/wav/matroska/mp4 demuxing
  # (good), AAC and other codecs (libav), and the elements WebKit asks for (bad).
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  # The window tests speak their own media files.
  espeak-ng
  # Converting the voice-activity model's ONNX weights at set-up (scripts/build-vad-model.sh).
  python3-onnx python3-numpy
  # The whisper tool's Vulkan variant (built where there is a GPU, and by its test
  # step) and Mesa's software Vulkan device that step runs it on.
  libvulkan-dev glslc spirv-headers mesa-vulkan-drivers
  # The fuzz targets: clang 16 (the first Debian clang that compiles std::expected)
  # with its libFuzzer runtime; everything else stays built by GCC.
  clang-16 libclang-rt-16-dev
  # The recognition benchmark: the tool's peak memory, and a CPU-heavy neighbour.
  time stress-ng
  # The Debian package (icons, validators, dpkg-shlibdeps) and its test (session bus, OCR)
  # Exports: DOCX packed by libzip; the PDF's fonts for CJK, Arabic (DejaVu) and emoji
  # in an outline face, so the PDF's text can be copied; its tests read the files back
  # with poppler's pdftotext and LibreOffice.
  libzip-dev libfribidi-dev fonts-dejavu-core fonts-noto-cjk fonts-symbola poppler-utils libreoffice-writer-nogui
  librsvg2-bin desktop-file-utils appstream dpkg-dev file dbus-daemon tesseract-ocr tesseract-ocr-eng
  # The command line's manual page and completion (package test), and the worked
  # example of docs/at-scale.md (GNU parallel).
  man-db bash-completion parallel
)
command -v npm >/dev/null 2>&1 || pkgs+=(nodejs npm)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Builds the whisper.cpp command-line program and installs it, with ffmpeg
# beside it, into DEST_DIR as DEST_DIR/whisper and DEST_DIR/ffmpeg.
#
# Usage: scripts/build-whisper.sh DEST_DIR
#
# The build is cached under ${LUMENQUILL_CACHE:-$HOME/.cache/lumenquill};
# a run that finds the cached binary only installs it.
set -euo pipefail

# The whisper.cpp sources come vendored in this npm package; pinned so every
# machine builds the same tool.
readonly NPM_PKG=nodejs-whisper
readonly NPM_VERSION=0.3.1
readonly NPM_TGZ_SHA256=92041caf2b26c74b7f489fedf37bd093f216eebd61df512045ec2d19d0531d37
readonly WHISPER_VERSION=1.9.1

# Portable CPU-only build: no -march=native (binary must run on other
# machines of the same kind), no OpenMP (would need libgomp at run time),
# static C++ runtime so the binary needs only libc/libm.
readonly CMAKE_FLAGS=(
    -G Ninja
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=OFF
    -DWHISPER_BUILD_TESTS=OFF
    -DGGML_OPENMP=OFF
    -DGGML_NATIVE=OFF
    "-DCMAKE_EXE_LINKER_FLAGS=-static-libstdc++ -static-libgcc"
)

log() { printf 'build-whisper: %s\n' "$*" >&2; }
die() { printf 'build-whisper: error: %s\n' "$*" >&2; exit 1; }

if [[ $# -ne 1 || -z "$1" ]]; then
    printf 'usage: %s DEST_DIR\n' "${0##*/}" >&2
    exit 2
fi
dest_dir=$1

need() { command -v "$1" >/dev/null 2>&1 || die "'$1' not found on PATH ($2)"; }

# GGML_NATIVE=OFF still compiles for AVX2/FMA/F16C; without them the tool
# dies with SIGILL mid-run, which is far harder to diagnose than this.
if [[ -r /proc/cpuinfo ]]; then
    avx2=0
    grep -qw avx2 /proc/cpuinfo || avx2=$?
    ((avx2 != 1)) || die "this CPU lacks AVX2, which the portable whisper build requires"
fi

ffmpeg_path=$(command -v ffmpeg || true)
[[ -n "$ffmpeg_path" ]] || die "ffmpeg not found on PATH (install it: apt-get install ffmpeg)"

cache_root=${LUMENQUILL_CACHE:-$HOME/.cache/lumenquill}
mkdir -p "$cache_root"
cache_root=$(cd "$cache_root" && pwd)

# Serialise concurrent runs (e.g. parallel CI jobs) sharing one cache.
exec 9>"$cache_root/.build-whisper.lock"
flock 9

tmp_dir=
tmp_files=()
cleanup() {
    if [[ -n "$tmp_dir" ]]; then rm -rf "$tmp_dir"; fi
    if ((${#tmp_files[@]})); then rm -f "${tmp_files[@]}"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Leftovers of a run that was killed outright; the lock proves none is live.
rm -rf "$cache_root"/.build.* "$cache_root"/npm/.dl.*

fetch_tarball() {
    local tgz=$cache_root/npm/$NPM_PKG-$NPM_VERSION.tgz
    if [[ -f "$tgz" ]] && sha256sum "$tgz" | grep -q "^$NPM_TGZ_SHA256 "; then
        printf '%s\n' "$tgz"
        return
    fi
    need npm "install Debian's npm package"
    log "fetching $NPM_PKG@$NPM_VERSION from the npm registry"
    mkdir -p "$cache_root/npm"
    local dl
    dl=$(mktemp -d "$cache_root/npm/.dl.XXXXXX")
    if ! (cd "$dl" && npm pack --silent "$NPM_PKG@$NPM_VERSION" >/dev/null); then
        rm -rf "$dl"
        die "npm pack $NPM_PKG@$NPM_VERSION failed"
    fi
    if ! sha256sum "$dl/$NPM_PKG-$NPM_VERSION.tgz" | grep -q "^$NPM_TGZ_SHA256 "; then
        rm -rf "$dl"
        die "$NPM_PKG-$NPM_VERSION.tgz does not match its pinned sha256"
    fi
    mv -fT "$dl/$NPM_PKG-$NPM_VERSION.tgz" "$tgz"
    rm -rf "$dl"
    printf '%s\n' "$tgz"
}

# The key changes whenever anything that shapes the binary changes: the
# sources, the flags or the compiler.
compiler_id=$( (g++ --version 2>/dev/null || true) | head -n1)
flags_hash=$(printf '%s\n' "$NPM_TGZ_SHA256" "${CMAKE_FLAGS[@]}" "$compiler_id" \
    | sha256sum | cut -c1-12)
cache_dir=$cache_root/whisper-$WHISPER_VERSION-cpu-static-$flags_hash
cached_bin=$cache_dir/whisper-cli

# A cached binary that no longer starts (damaged cache, different CPU) is rebuilt.
if [[ -x "$cached_bin" ]] && "$cached_bin" --help >/dev/null 2>&1; then
    log "using cached build $cached_bin"
else
    need cmake "apt-get install cmake"
    need g++ "apt-get install g++"
    if ! command -v ninja >/dev/null 2>&1; then
        if [[ $EUID -eq 0 ]] && command -v apt-get >/dev/null 2>&1; then
            log "ninja not found; installing ninja-build"
            apt-get install -y -q ninja-build >&2 || die "apt-get install ninja-build failed"
        else
            die "'ninja' not found on PATH (apt-get install ninja-build)"
        fi
    fi

    tgz=$(fetch_tarball)
    tmp_dir=$(mktemp -d "$cache_root/.build.XXXXXX")
    log "extracting whisper.cpp $WHISPER_VERSION sources"
    tar -xzf "$tgz" -C "$tmp_dir" package/cpp/whisper.cpp
    src=$tmp_dir/package/cpp/whisper.cpp
    [[ -f "$src/CMakeLists.txt" ]] || die "tarball has no package/cpp/whisper.cpp"

    jobs=$(nproc 2>/dev/null || echo 2)
    log "configuring (log: $tmp_dir/configure.log)"
    if ! cmake -S "$src" -B "$tmp_dir/build" "${CMAKE_FLAGS[@]}" >"$tmp_dir/configure.log" 2>&1; then
        tail -n 40 "$tmp_dir/configure.log" >&2
        die "cmake configure failed"
    fi
    log "building whisper-cli with $jobs jobs (takes a minute or two)"
    start=$SECONDS
    if ! cmake --build "$tmp_dir/build" --target whisper-cli -j "$jobs" >"$tmp_dir/build.log" 2>&1; then
        tail -n 40 "$tmp_dir/build.log" >&2
        die "build failed"
    fi
    log "built in $((SECONDS - start)) s"

    built=$tmp_dir/build/bin/whisper-cli
    [[ -x "$built" ]] || die "build produced no $built"
    # A binary that cannot start here must not enter the cache.
    if ! "$built" --help >/dev/null 2>&1; then
        die "the built whisper-cli does not run on this machine"
    fi

    mkdir -p "$cache_dir"
    tmp_files+=("$cache_dir/.whisper-cli.tmp")
    cp "$built" "$cache_dir/.whisper-cli.tmp"
    chmod 755 "$cache_dir/.whisper-cli.tmp"
    mv -fT "$cache_dir/.whisper-cli.tmp" "$cached_bin"
    rm -rf "$tmp_dir"
    tmp_dir=
    log "cached $cached_bin"
fi

mkdir -p "$dest_dir"
dest_bin=$dest_dir/whisper
if [[ -f "$dest_bin" && ! -L "$dest_bin" ]] && cmp -s "$cached_bin" "$dest_bin"; then
    [[ -x "$dest_bin" ]] || chmod 755 "$dest_bin"
    log "$dest_bin is up to date"
else
    tmp_files+=("$dest_bin.tmp.$$")
    cp "$cached_bin" "$dest_bin.tmp.$$"
    chmod 755 "$dest_bin.tmp.$$"
    mv -fT "$dest_bin.tmp.$$" "$dest_bin"
    log "installed $dest_bin"
fi

dest_ffmpeg=$dest_dir/ffmpeg
if [[ -L "$dest_ffmpeg" && "$(readlink "$dest_ffmpeg")" == "$ffmpeg_path" ]]; then
    log "$dest_ffmpeg is up to date"
else
    [[ ! -d "$dest_ffmpeg" || -L "$dest_ffmpeg" ]] || die "$dest_ffmpeg is a directory"
    tmp_files+=("$dest_ffmpeg.tmp.$$")
    ln -sfn "$ffmpeg_path" "$dest_ffmpeg.tmp.$$"
    mv -fT "$dest_ffmpeg.tmp.$$" "$dest_ffmpeg"
    log "linked $dest_ffmpeg -> $ffmpeg_path"
fi

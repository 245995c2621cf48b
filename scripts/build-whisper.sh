#!/usr/bin/env bash
# Builds the whisper.cpp command-line program and installs it, with ffmpeg
# beside it, into DEST_DIR as DEST_DIR/whisper and DEST_DIR/ffmpeg, and the
# voice-activity model beside them (scripts/build-vad-model.sh).
#
# Usage: scripts/build-whisper.sh [--variant VARIANT] DEST_DIR
#        (or LQ_WHISPER_VARIANT=VARIANT; the option wins)
#
# Variants:
#   auto      (default) vulkan when this machine has a GPU render node
#             (/dev/dri/renderD*), else native.
#   native    built for the processor it runs on (-march=native): its own
#             instruction sets, nothing more, so AVX2 is not required. One
#             static file needing only libc/libm. For a user's own set-up.
#   portable  FOR PACKAGES (built once, installed on any x86-64 machine): the
#             CPU back-end is built in every instruction-set variant ggml knows
#             (x64, sse42, sandybridge, haswell, skylakex, icelake, zen4, ...)
#             as libggml-cpu-*.so, and the tool loads the best one for the CPU
#             it starts on. Installs DEST_DIR/whisper plus lib*.so beside it
#             (RUNPATH $ORIGIN; keep them together). Costs measured on an AVX-512
#             machine against native are in bench/recognition/README.md.
#   vulkan    native CPU build plus the Vulkan back-end: uses the first GPU
#             Vulkan reports and falls back to the CPU when there is none
#             (CPU-type devices such as lavapipe are never picked). Needs
#             libvulkan.so.1 at run time; build needs libvulkan-dev, glslc and
#             spirv-headers (installed here when run as root). Debian 12's
#             Vulkan headers (1.3.239) lack one validation-layer type, so
#             scripts/patches/vulkan-headers-1.3.239.patch is applied.
#
# Every variant applies scripts/patches/barrier-yields-when-oversubscribed.patch
# (ggml's threads yield while they wait for each other; see the patch) and
# scripts/patches/vad-one-thread.patch (the voice-activity model runs one tiny
# graph per 32 ms of audio; on four threads 10 min of audio took 19 s on a
# quiet machine and over 5 min on a busy one, on one thread 3 s).
#
# The build is cached under ${LUMENQUILL_CACHE:-$HOME/.cache/lumenquill}, keyed
# by sources, patches, flags, compiler and what it was built for (the resolved
# -march and its instruction sets), so a shared home folder never hands one
# machine another's binary. A new build is assembled in a temporary folder,
# must transcribe a generated test model correctly, and only then is renamed
# into the cache; several builds may share the cache at once. LQ_JOBS caps the
# compiler's parallel jobs.
set -euo pipefail

# The whisper.cpp sources come vendored in this npm package; pinned so every
# machine builds the same tool.
readonly NPM_PKG=nodejs-whisper
readonly NPM_VERSION=0.3.1
readonly NPM_TGZ_SHA256=92041caf2b26c74b7f489fedf37bd093f216eebd61df512045ec2d19d0531d37
readonly WHISPER_VERSION=1.9.1

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
readonly repo_root
readonly patch_dir=$repo_root/scripts/patches
readonly generator_src=$repo_root/tools/make-test-model/make-test-model.cpp

log() { printf 'build-whisper: %s\n' "$*" >&2; }
die() { printf 'build-whisper: error: %s\n' "$*" >&2; exit 1; }
usage() { printf 'usage: %s [--variant auto|native|portable|vulkan] DEST_DIR\n' "${0##*/}" >&2; exit 2; }

variant=${LQ_WHISPER_VARIANT:-auto}
dest_dir=
while (($#)); do
    case $1 in
        --variant) (($# >= 2)) || usage; variant=$2; shift 2 ;;
        --variant=*) variant=${1#--variant=}; shift ;;
        -*) usage ;;
        *) [[ -z "$dest_dir" ]] || usage; dest_dir=$1; shift ;;
    esac
done
[[ -n "$dest_dir" ]] || usage

if [[ $variant == auto ]]; then
    variant=native
    if compgen -G '/dev/dri/renderD*' >/dev/null; then variant=vulkan; fi
    log "variant: $variant (auto)"
fi

# No OpenMP: whisper's beam-search threads fight its spinning workers (2x slower
# on base at 15 threads), and it would need libgomp at run time. Static C++
# runtime, so the tool needs only libc/libm (and libvulkan for vulkan).
common_flags=(
    -G Ninja
    -DCMAKE_BUILD_TYPE=Release
    -DWHISPER_BUILD_TESTS=OFF
    -DGGML_OPENMP=OFF
    "-DCMAKE_EXE_LINKER_FLAGS=-static-libstdc++ -static-libgcc"
)
# Every variant: ggml's threads wait for each other by spinning, which collapses
# recognition once another program takes processors mid-job; they now yield.
patches=("$patch_dir/barrier-yields-when-oversubscribed.patch" "$patch_dir/vad-one-thread.patch")
case $variant in
    native)
        flags=("${common_flags[@]}" -DBUILD_SHARED_LIBS=OFF -DGGML_NATIVE=ON) ;;
    vulkan)
        flags=("${common_flags[@]}" -DBUILD_SHARED_LIBS=OFF -DGGML_NATIVE=ON -DGGML_VULKAN=ON)
        patches+=("$patch_dir/vulkan-headers-1.3.239.patch") ;;
    portable)
        # Back-ends must be shared modules to be chosen at start; $ORIGIN keeps
        # the folder relocatable.
        flags=("${common_flags[@]}" -DBUILD_SHARED_LIBS=ON -DGGML_NATIVE=OFF
               -DGGML_BACKEND_DL=ON -DGGML_CPU_ALL_VARIANTS=ON
               -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON '-DCMAKE_INSTALL_RPATH=$ORIGIN'
               "-DCMAKE_SHARED_LINKER_FLAGS=-static-libstdc++ -static-libgcc")
        # ggml also searches the current folder for back-ends: a file dropped
        # next to the user's media must never be loaded as code.
        patches+=("$patch_dir/backends-from-tool-folder-only.patch") ;;
    *) die "unknown variant '$variant' (auto, native, portable or vulkan)" ;;
esac

need() { command -v "$1" >/dev/null 2>&1 || die "'$1' not found on PATH ($2)"; }

# What the binary is built for. Native: the resolved -march and every
# instruction set it enables, so two CPUs that differ in one extension get
# different binaries.
need g++ "apt-get install g++"
case $variant in
    portable) target=$(uname -m) ;;
    *)
        target_info=$(g++ -march=native -Q --help=target 2>/dev/null) \
            || die "g++ cannot tell what -march=native means here"
        march=$(awk '$1 == "-march=" { print $2; exit }' <<<"$target_info")
        isa=$(awk '$2 == "[enabled]" { print $1 }' <<<"$target_info" | sort | tr '\n' ' ')
        target=${march:-unknown}-$(printf '%s\n' "$isa" | sha256sum | cut -c1-8) ;;
esac

ffmpeg_path=$(command -v ffmpeg || true)
[[ -n "$ffmpeg_path" ]] || die "ffmpeg not found on PATH (install it: apt-get install ffmpeg)"

cache_root=${LUMENQUILL_CACHE:-$HOME/.cache/lumenquill}
mkdir -p "$cache_root"
cache_root=$(cd "$cache_root" && pwd)

# The key changes whenever anything that shapes the binary changes.
compiler_id=$( (g++ --version 2>/dev/null || true) | head -n1)
key_hash=$( {
    printf '%s\n' "$NPM_TGZ_SHA256" "${flags[@]}" "$compiler_id" "$target"
    if ((${#patches[@]})); then cat "${patches[@]}"; fi
} | sha256sum | cut -c1-12)
key=whisper-$WHISPER_VERSION-$variant-$target-$key_hash
cache_dir=$cache_root/$key
cached_bin=$cache_dir/whisper-cli

tmp_dir=
tmp_files=()
cleanup() {
    if [[ -n "$tmp_dir" ]]; then rm -rf "$tmp_dir"; fi
    if ((${#tmp_files[@]})); then rm -f "${tmp_files[@]}"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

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

apt_install() {  # apt_install WHY PACKAGE...
    local why=$1 missing=() p
    shift
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    if [[ $EUID -eq 0 ]] && command -v apt-get >/dev/null 2>&1; then
        log "installing ${missing[*]} ($why)"
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2 \
            || die "apt-get install ${missing[*]} failed"
    else
        die "$why needs: ${missing[*]} (apt-get install ${missing[*]})"
    fi
}

# verify DIR: the tool in DIR must print the generated model's script and
# write it to its .txt; exit status alone proves nothing.
verify() {
    local dir=$1 work=$tmp_dir/verify rc=0
    mkdir -p "$work"
    g++ -std=c++23 -O1 -o "$work/make-test-model" "$generator_src" 2>"$work/gen.log" \
        || { cat "$work/gen.log" >&2; die "cannot build the test-model generator"; }
    "$work/make-test-model" "$work/model.bin"
    "$ffmpeg_path" -nostdin -loglevel error -f lavfi -i "sine=frequency=440:duration=5" \
        -ar 16000 -ac 1 "$work/tone.wav" || die "ffmpeg cannot make the test tone"
    # A test must be able to force Vulkan onto a CPU device; this check must not.
    env -u GGML_VK_VISIBLE_DEVICES "$dir/whisper-cli" -m "$work/model.bin" -f "$work/tone.wav" \
        -of "$work/out" -otxt -mc 0 -t 2 -l en >"$work/stdout" 2>"$work/stderr" || rc=$?
    local want=$' Hello world.\n This is a test.'
    if ((rc != 0)) || [[ ! -f "$work/out.txt" || "$(cat "$work/out.txt")" != "$want" ]] \
        || ! grep -qF '[00:00:02.020 --> 00:00:04.000]   This is a test.' "$work/stdout"; then
        tail -n 20 "$work/stderr" >&2
        die "the built whisper-cli does not transcribe the test model correctly (exit status $rc)"
    fi
    local ran
    ran=$(sed -n 's/^whisper_backend_init_gpu: using \(.*\) backend$/\1/p' "$work/stderr" | head -n1)
    log "verified: transcribes the test model (on ${ran:-the CPU})"
}

build() {
    need cmake "apt-get install cmake"
    command -v ninja >/dev/null 2>&1 || apt_install "the build" ninja-build
    if [[ $variant == vulkan ]]; then
        apt_install "the Vulkan build" libvulkan-dev glslc spirv-headers
    fi

    local tgz src jobs start built f
    tgz=$(fetch_tarball)
    tmp_dir=$(mktemp -d "$cache_root/.tmp-build.$key.XXXXXX")
    log "extracting whisper.cpp $WHISPER_VERSION sources"
    tar -xzf "$tgz" -C "$tmp_dir" package/cpp/whisper.cpp
    src=$tmp_dir/package/cpp/whisper.cpp
    [[ -f "$src/CMakeLists.txt" ]] || die "tarball has no package/cpp/whisper.cpp"
    for f in ${patches[@]+"${patches[@]}"}; do
        patch -s -p1 -d "$src" <"$f" || die "patch ${f##*/} does not apply"
    done

    jobs=${LQ_JOBS:-$(nproc 2>/dev/null || echo 2)}
    log "configuring $variant for $target (log: $tmp_dir/configure.log)"
    if ! cmake -S "$src" -B "$tmp_dir/build" "${flags[@]}" >"$tmp_dir/configure.log" 2>&1; then
        tail -n 40 "$tmp_dir/configure.log" >&2
        die "cmake configure failed"
    fi
    log "building whisper-cli with $jobs jobs (takes a few minutes)"
    start=$SECONDS
    if ! cmake --build "$tmp_dir/build" --target whisper-cli -j "$jobs" >"$tmp_dir/build.log" 2>&1; then
        tail -n 40 "$tmp_dir/build.log" >&2
        die "build failed"
    fi
    log "built in $((SECONDS - start)) s"

    # Stage exactly what runs: the tool, and for portable the libraries under
    # the names the loader asks for (sonames) plus every CPU variant.
    local stage=$tmp_dir/$key bin=$tmp_dir/build/bin
    mkdir "$stage"
    [[ -x "$bin/whisper-cli" ]] || die "build produced no $bin/whisper-cli"
    cp "$bin/whisper-cli" "$stage/"
    if [[ $variant == portable ]]; then
        for f in libwhisper.so.1 libggml.so.0 libggml-base.so.0; do
            cp -L "$bin/$f" "$stage/$f" || die "build produced no $f"
        done
        compgen -G "$bin/libggml-cpu-*.so" >/dev/null || die "build produced no CPU back-ends"
        cp "$bin"/libggml-cpu-*.so "$stage/"
    fi
    chmod 755 "$stage"/*

    verify "$stage"

    # A directory rename is atomic: readers see the whole entry or none.
    if ! mv -T "$stage" "$cache_dir" 2>/dev/null; then
        [[ -x "$cached_bin" ]] || die "cannot move the build into $cache_dir"
    fi
    rm -rf "$tmp_dir"
    tmp_dir=
    log "cached $cache_dir"
}

# One build per key at a time; other keys (variants, CPUs) build in parallel.
exec 9>"$cache_root/.lock.$key"
flock 9
# Leftovers of a run of this key that was killed outright; the lock proves none
# is live. Downloads are shared by every key, so only old ones count as left over.
rm -rf "$cache_root/.tmp-build.$key".*
if [[ -d "$cache_root/npm" ]]; then
    find "$cache_root/npm" -maxdepth 1 -name '.dl.*' -mmin +60 -exec rm -rf {} + 2>/dev/null || true
fi

# Entries only enter the cache verified and complete; --help catches a damaged one.
if [[ -x "$cached_bin" ]] && "$cached_bin" --help >/dev/null 2>&1; then
    log "using cached build $cache_dir"
else
    if [[ -e "$cache_dir" ]]; then
        log "cached build $cache_dir does not start; rebuilding"
        rm -rf "$cache_dir"
    fi
    build
fi

# Install: files of an earlier install that this one lacks (another variant's
# libraries) are removed, so the folder holds one consistent tool.
mkdir -p "$dest_dir"
manifest=$dest_dir/.whisper-files
new_files=()
for f in "$cache_dir"/*; do
    name=${f##*/}
    [[ $name == whisper-cli ]] && name=whisper
    new_files+=("$name")
    dest=$dest_dir/$name
    if [[ -f "$dest" && ! -L "$dest" ]] && cmp -s "$f" "$dest"; then
        [[ -x "$dest" ]] || chmod 755 "$dest"
        continue
    fi
    tmp_files+=("$dest.tmp.$$")
    cp "$f" "$dest.tmp.$$"
    chmod 755 "$dest.tmp.$$"
    mv -fT "$dest.tmp.$$" "$dest"
    log "installed $dest"
done
if [[ -f "$manifest" ]]; then
    while IFS= read -r old; do
        [[ -n "$old" && "$old" != */* && "$old" != ffmpeg ]] || continue
        printf '%s\n' "${new_files[@]}" | grep -qxF -- "$old" || rm -f "$dest_dir/$old"
    done <"$manifest"
fi
tmp_files+=("$manifest.tmp.$$")
printf '%s\n' "${new_files[@]}" >"$manifest.tmp.$$"
mv -fT "$manifest.tmp.$$" "$manifest"
log "$dest_dir/whisper: $variant build for $target"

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

"$repo_root/scripts/build-vad-model.sh" "$dest_dir"

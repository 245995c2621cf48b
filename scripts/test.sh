#!/usr/bin/env bash
# Builds everything and runs every test: the C++ suites (plain, AddressSanitizer +
# UBSan, ThreadSanitizer for the concurrent pieces), the shell under Xvfb, a short run
# of each fuzz target, and the page's unit and browser tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# LQ_JOBS caps parallel build and test jobs on a shared machine.
jobs="${LQ_JOBS:-$(nproc)}"
"$root/scripts/deps.sh"

# Each step says when it starts, so a slow run shows where its time went.
started=$SECONDS
step() { printf '\n== %s (at %d min %02d s)\n' "$*" $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60)); }

# A warning fails the build in every configuration the tests use.
werror=-DCMAKE_COMPILE_WARNING_AS_ERROR=ON

# A build that a later step needs and that uses nothing of the step running now is
# started beside it at the lowest priority: it gets only the processor time the
# running tests leave idle (the window tests mostly wait), and its step then finds
# it done, or nearly. Each runs in a session of its own, so that a run that stops
# early stops it with all its children.
declare -A beside_pid beside_log
beside() {  # beside NAME COMMAND...
  local name=$1
  shift
  beside_log[$name]=$root/build/beside-$name.log
  # A session of its own is also a scheduling group of its own where the kernel groups
  # by session (autogroup): the group is made nice too, or it would take an equal share.
  setsid bash -c 'echo 19 >/proc/self/autogroup 2>/dev/null; exec nice -n 19 "$@"' beside "$@" \
    >"${beside_log[$name]}" 2>&1 &
  beside_pid[$name]=$!
}
join_beside() {  # join_beside NAME: waits for it and shows its log; fails when it failed
  local name=$1 rc=0
  wait "${beside_pid[$name]}" || rc=$?
  unset "beside_pid[$name]"
  tail -n 40 "${beside_log[$name]}"
  if ((rc != 0)); then
    echo "$name failed (exit status $rc; log ${beside_log[$name]})"
    return 1
  fi
}
stop_beside() {
  local pid
  for pid in "${beside_pid[@]}"; do
    kill -TERM -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_beside EXIT

step "build"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$werror"
cmake --build "$root/build" -j "$jobs"

step "tests"
# The Vulkan step's tool, into the cache and the folder that step uses.
if [ "${LQ_SKIP_VULKAN:-0}" != 1 ]; then
  beside vulkan-tool env LQ_WHISPER_VARIANT=vulkan "$root/scripts/build-whisper.sh" "$root/build/vulkan-tool"
fi
(cd "$root/build" && ctest -j "$jobs" --output-on-failure --timeout 600)

# Its own step: the Vulkan build takes minutes on two processors and is only
# what the set-up makes on a machine with a GPU. LQ_SKIP_VULKAN=1 skips it.
if [ "${LQ_SKIP_VULKAN:-0}" != 1 ]; then
  step "Vulkan variant: CPU fall-back and lavapipe"
  join_beside vulkan-tool
  "$root/scripts/test-vulkan.sh" "$root/build"
fi

step "AddressSanitizer + UBSan"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLQ_SANITIZE=address -DLQ_WITH_APP=OFF "$werror"
cmake --build "$root/build-asan" -j "$jobs"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest -j "$jobs" --output-on-failure --timeout 900)

step "ThreadSanitizer"
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLQ_SANITIZE=thread -DLQ_WITH_APP=OFF "$werror"
cmake --build "$root/build-tsan" -j "$jobs"
# Suites that need suppressions for uninstrumented libraries append them per test.
(cd "$root/build-tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest -j "$jobs" --output-on-failure --timeout 900)

step "fuzz targets (clang 16 libFuzzer, a few seconds each)"
"$root/scripts/fuzz.sh"

if [ -f "$root/frontend/package.json" ]; then
  step "page"
  cd "$root/frontend"
  npm ci --no-audit --no-fund
  npm test
  npm run test:e2e
fi
step "all tests passed"

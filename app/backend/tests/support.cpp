/*
 * Stands in for the window, the recognition engine and two command-line tools. Emitted events go
 * into a vector guarded by one mutex, with a condition variable waking the tests that wait; the
 * sequence checks then work on copies of that record. An engine run calls prefill on the caller's
 * thread, then the script on a detached thread that closes the queues and counts itself finished.
 * The destructor waits for that count, because the thread still uses the engine's members after
 * the queues are closed.
 */
#include "app/backend/tests/support.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "core/engine/whispercpp/languages.hpp"
#include "platform/fs.hpp"

namespace lq::backend::test {


void MemoryShell::Emit(const std::string& name, const json& payload) {
  Emitted e{name, payload, std::this_thread::get_id(), true};
  // dump() throws on a string that is not valid UTF-8. The failure is kept as a flag for
  // checkSequence to report, so it does not escape into the emitting thread.
  try {
    (void)payload.dump();
  } catch (const json::exception&) {
    e.serialisable = false;
  }
  {
    std::lock_guard lk(m_);
    events_.push_back(std::move(e));
  }
  cv_.notify_all();
  // Runs with m_ released, so the callback may call events() or Emit() without locking the mutex
  // twice.
  if (onEmit) onEmit(name, payload);
}

void MemoryShell::LogError(const std::string& line) {
  {
    std::lock_guard lk(m_);
    logs_.push_back(line);
  }
  cv_.notify_all();
}

Result<std::vector<std::string>> MemoryShell::OpenFileDialog(const OpenDialogOptions& opts) {
  {
    std::lock_guard lk(m_);
    dialogs_.push_back(opts);
  }
  if (dialog) return dialog(opts);
  return std::vector<std::string>{};
}

std::vector<Emitted> MemoryShell::events() const {
  std::lock_guard lk(m_);
  return events_;
}

std::vector<Emitted> MemoryShell::eventsWith(const std::string& key, const std::string& value) const {
  std::vector<Emitted> out;
  std::lock_guard lk(m_);
  // value() throws on a payload that is not an object, hence the check first. An object without
  // the key reads as an empty string, so a search for an empty value matches it too.
  for (const auto& e : events_)
    if (e.payload.is_object() && e.payload.value(key, std::string()) == value) out.push_back(e);
  return out;
}

std::vector<std::string> MemoryShell::logs() const {
  std::lock_guard lk(m_);
  return logs_;
}

std::vector<OpenDialogOptions> MemoryShell::dialogs() const {
  std::lock_guard lk(m_);
  return dialogs_;
}

bool MemoryShell::waitUntil(const std::function<bool(const std::vector<Emitted>&)>& pred,
                            std::chrono::milliseconds timeout) const {
  std::unique_lock lk(m_);
  // pred runs with m_ held: it must look at the vector it is given, since events() or logs() would
  // lock the mutex again. It is tested once more at the timeout, so a late match still counts.
  return cv_.wait_for(lk, timeout, [&] { return pred(events_); });
}

bool isFinalJobEvent(const std::string& name) {
  return name == "transcribe:result" || name == "transcribe:error" || name == "transcribe:canceled";
}
bool isFinalModelEvent(const std::string& name) {
  return name == "model:done" || name == "model:error" || name == "model:canceled";
}

bool hasFinal(const std::vector<Emitted>& evs, const std::string& key, const std::string& value) {
  for (const auto& e : evs)
    if ((isFinalJobEvent(e.name) || isFinalModelEvent(e.name)) && e.payload.value(key, "") == value) return true;
  return false;
}

namespace {
std::string checkSequence(const std::vector<Emitted>& evs, bool (*isFinal)(const std::string&)) {
  if (evs.empty()) return "bad: no events";
  for (const auto& e : evs) {
    if (e.thread != evs.front().thread) return "bad: events from more than one thread";
    if (!e.serialisable) return "bad: payload of " + e.name + " is not valid JSON";
  }
  int finals = 0;
  for (const auto& e : evs) finals += isFinal(e.name) ? 1 : 0;
  if (finals != 1) return "bad: " + std::to_string(finals) + " final events";
  // Exactly one final event exists by now, so a last event of another kind must have followed it:
  // progress, done, progress gives "bad: model:progress after the final event".
  if (!isFinal(evs.back().name)) return "bad: " + evs.back().name + " after the final event";
  return evs.back().name;
}
}  // namespace

std::string checkJobEvents(const MemoryShell& shell, const std::string& jobId) {
  return checkSequence(shell.eventsWith("jobId", jobId), isFinalJobEvent);
}

std::string checkDownloadEvents(const std::vector<Emitted>& events) { return checkSequence(events, isFinalModelEvent); }

std::span<const engine::Language> ScriptedEngine::Languages() const { return engine::whispercpp::Languages(); }

engine::Queues ScriptedEngine::Transcribe(const Context& ctx, const std::string&, engine::Job job) const {
  engine::Queues q{std::make_shared<Chan<engine::Event>>(engine::kEventQueueCapacity),
                   std::make_shared<Chan<engine::Result>>(1), std::make_shared<Chan<Error>>(1)};
  {
    std::lock_guard lk(m_);
    ++calls_;
    last_ = job;
  }
  if (prefill) prefill(ctx, q);
  {
    std::lock_guard lk(m_);
    // Counted before the thread exists, so the destructor cannot miss a thread that has yet to
    // run, and after prefill, so a prefill that throws leaves nothing to wait for.
    ++started_;
  }
  std::thread([this, ctx, q] {
    if (script) script(ctx, q);
    q.errors->close();
    q.results->close();
    q.events->close();
    std::lock_guard lk(m_);
    ++finished_;
    // Notifying under the lock keeps a waiting destructor from returning, and cv_ from being
    // destroyed, while this call is still in progress.
    cv_.notify_all();
  }).detach();
  return q;
}

ScriptedEngine::~ScriptedEngine() {
  std::unique_lock lk(m_);
  cv_.wait(lk, [&] { return finished_ >= started_; });
}

int ScriptedEngine::calls() const {
  std::lock_guard lk(m_);
  return calls_;
}

std::optional<engine::Job> ScriptedEngine::lastJob() const {
  std::lock_guard lk(m_);
  return last_;
}

bool ScriptedEngine::waitFinished(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(m_);
  return cv_.wait_for(lk, timeout, [&] { return finished_ >= n; });
}

namespace {

// The first branch is the probe; it exits 1 even when every input was listed, as ffmpeg does
// without an output. Otherwise the third argument is the input and the last one the output, of 44
// + 10 * 16000 * 2 = 320044 bytes. A held probe goes on by itself after 600 waits of 0.05 s, about
// 30 s.
const char* kFakeFFmpeg = R"sh(
if [ "$1" = "-hide_banner" ]; then
  # Inputs listed one after another as they are opened, as the tool does; the first it
  # cannot read ends the run.
  n=0
  shift
  while [ $# -ge 2 ]; do
    [ "$1" = -i ] || { shift; continue; }
    in=${2#file:}
    shift 2
    if [ ! -e "$in" ]; then echo "$in: No such file or directory"; exit 1; fi
    case "$in" in *noduration*) echo "Input #$n, garbage"; exit 1;; esac
    echo "Input #$n, fake, from 'file:$in':"
    echo "  Duration: 00:00:10.00, start: 0.000000, bitrate: 128 kb/s"
    case "$in" in
      *nosound*) echo "  Stream #$n:0: Video: h264, yuv420p, 64x48 (default)";;
      *twotracks*) echo "  Stream #$n:0(eng): Audio: aac"; echo "  Stream #$n:1(fra): Audio: aac (default)";;
      *heldprobe*) i=0; while [ ! -e "$in.go" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done;;
    esac
    n=$((n + 1))
  done
  exit 1
fi
in=${3#file:}
for a in "$@"; do out=$a; done
if [ ! -e "$in" ]; then echo "$in: No such file or directory"; exit 1; fi
# 10 s of 16 kHz mono 16-bit audio after the header
head -c 320044 /dev/zero > "$out"
)sh";

// The words are matched against the whole -f path, folder included, and the first match wins.
// "slow" uses exec so that killing the process ends the sleep itself instead of leaving it behind.
// "together" gives up with status 4 after about 20 s.
const char* kFakeWhisper = R"(
srt= vtt=
while [ $# -gt 0 ]; do
  case "$1" in
    -f) wav=$2; shift;;
    -of) of=$2; shift;;
    -t) threads=$2; shift;;
    -osrt) srt=1;;
    -ovtt) vtt=1;;
  esac
  shift
done
case "$wav" in
  *together*) echo "$threads" > "$LQ_MEET/$$"; n=0
    until [ $(ls "$LQ_MEET" | wc -l) -ge 2 ]; do n=$((n+1)); [ $n -gt 400 ] && exit 4; sleep 0.05; done
    echo "[00:00:00.000 --> 00:00:02.000]   Hello world."; printf ' Hello world.\n' > "$of.txt"; last=" Hello world.";;
  *slow*) echo "[00:00:00.000 --> 00:00:02.000]   Hello world."; exec sleep 60;;
  *fail*) echo "error: failed to initialize whisper context" >&2; exit 3;;
  *many*) : > "$of.txt"; i=0
    while [ $i -lt 200 ]; do
      echo "[00:00:00.000 --> 00:00:02.000]   line $i"; echo " line $i" >> "$of.txt"; last=" line $i"; i=$((i+1))
    done;;
  *) echo "[00:00:00.000 --> 00:00:02.000]   Hello world."; printf ' Hello world.\n' > "$of.txt"; last=" Hello world.";;
esac
printf '{"transcription":[{"offsets":{"from":0,"to":2000},"text":" Hello world."}]}' > "$of.json"
if [ -n "$srt" ]; then printf '1\n00:00:00,000 --> 00:00:02,000\n%s\n\n' "$last" > "$of.srt"; fi
if [ -n "$vtt" ]; then printf 'WEBVTT\n\n00:00:00.000 --> 00:00:02.000\n%s\n\n' "$last" > "$of.vtt"; fi
exit 0
)";

}  // namespace

// Each script is written while its guard is being initialised; the models folder, already named by
// its variable, is made in the body.
FakeTools::FakeTools(const std::string& d)
    : dir(d),
      models(d + "/models"),
      ffmpeg_("TRANSCRIBER_FFMPEG", writeScript(d + "/ffmpeg", kFakeFFmpeg)),
      whisper_("TRANSCRIBER_WHISPER", writeScript(d + "/whisper", kFakeWhisper)),
      models_("TRANSCRIBER_MODELS", d + "/models") {
  (void)fs::mkdirAll(models, 0755);
  (void)fs::writeFile(models + "/ggml-tiny.bin", "model");
}

std::string writeMedia(const std::string& dir, const std::string& name) {
  std::string p = dir + "/" + name;
  (void)fs::writeFile(p, "not really audio");
  return p;
}

}  // namespace lq::backend::test

#pragma once
// Helpers for the backend tests: an in-memory shell, a scripted engine, fake tools and
// environment guards.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/window.hpp"
#include "core/engine/engine.hpp"
#include "tests/common.hpp"

namespace lq::backend::test {

using nlohmann::json;
using namespace std::chrono_literals;

using shell::OpenDialogOptions;
using lq::test::EnvGuard;
using lq::test::TempDir;
using lq::test::entriesWithPrefix;
using lq::test::readAll;
using lq::test::writeScript;

struct Emitted {
  std::string name;
  json payload;
  std::thread::id thread;
  bool serialisable = true;  // payload.dump() succeeded with strict UTF-8 checking
};

// Records every event with the thread that emitted it. onEmit, when set, runs on the
// emitting thread after the event is recorded, outside the shell's lock.
class MemoryShell final : public shell::Window {
 public:
  void Emit(const std::string& name, const json& payload) override;
  void LogError(const std::string& line) override;
  Result<std::vector<std::string>> OpenFileDialog(const OpenDialogOptions& opts) override;
  Result<shell::SaveChoice> SaveFileDialog(const shell::SaveDialogOptions& opts) override {
    {
      std::lock_guard lock(m_);
      saveDialogs_.push_back(opts);
    }
    if (!saveDialog) return shell::SaveChoice{};
    return saveDialog(opts);
  }
  Result<std::string> FolderDialog(const std::string& title) override {
    if (!folderDialog) return std::string();
    return folderDialog(title);
  }
  std::vector<shell::SaveDialogOptions> saveDialogs() const {
    std::lock_guard lock(m_);
    return saveDialogs_;
  }
  void Quit() override {}
  void Notify(const std::string& text) override {
    std::lock_guard lock(m_);
    notes_.push_back(text);
  }
  std::vector<std::string> notifications() const {
    std::lock_guard lock(m_);
    return notes_;
  }

  std::function<void(const std::string& name, const json& payload)> onEmit;
  // What the next dialogs answer.
  std::function<Result<std::vector<std::string>>(const OpenDialogOptions&)> dialog;
  std::function<Result<shell::SaveChoice>(const shell::SaveDialogOptions&)> saveDialog;
  std::function<Result<std::string>(const std::string&)> folderDialog;

  std::vector<Emitted> events() const;
  // Events whose payload has key == value, in emission order.
  std::vector<Emitted> eventsWith(const std::string& key, const std::string& value) const;
  std::vector<std::string> logs() const;
  std::vector<OpenDialogOptions> dialogs() const;

  // Waits until pred holds over the events recorded so far; false on timeout.
  bool waitUntil(const std::function<bool(const std::vector<Emitted>&)>& pred,
                 std::chrono::milliseconds timeout = 20s) const;

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<Emitted> events_;
  std::vector<std::string> logs_;
  std::vector<OpenDialogOptions> dialogs_;
  std::vector<shell::SaveDialogOptions> saveDialogs_;
  std::vector<std::string> notes_;
};

bool isFinalJobEvent(const std::string& name);
// True when evs hold a final event of the job (key "jobId") or download (key "name").
bool hasFinal(const std::vector<Emitted>& evs, const std::string& key, const std::string& value);
bool isFinalModelEvent(const std::string& name);

// Checks the event sequence of one job or download: all from one thread, exactly one
// final event, and it comes last. Returns the final event's name, or a description of
// what is wrong prefixed with "bad: ".
std::string checkJobEvents(const MemoryShell& shell, const std::string& jobId);
std::string checkDownloadEvents(const std::vector<Emitted>& events);

// An engine whose behaviour each test writes. prefill runs inside Transcribe, before it
// returns; script runs on the engine's own thread. Then the queues are closed in the
// engine's order: errors, results, events.
class ScriptedEngine final : public engine::Engine {
 public:
  using Script = std::function<void(const Context&, const engine::Queues&)>;
  Script prefill;
  Script script;

  // Waits for every engine thread: one that has just closed its queues still counts
  // itself under the lock, and the test may already be tearing the engine down.
  ~ScriptedEngine() override;

  engine::Queues Transcribe(const Context& ctx, const std::string& jobId, engine::Job job) const override;
  // The recognition tool's own list, so the page's language list is the real one.
  std::span<const engine::Language> Languages() const override;

  int calls() const;
  std::optional<engine::Job> lastJob() const;
  // Waits until `n` engine threads have closed their queues and ended.
  bool waitFinished(int n, std::chrono::milliseconds timeout = 20s) const;

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  mutable int calls_ = 0;
  mutable int started_ = 0;
  mutable int finished_ = 0;
  mutable std::optional<engine::Job> last_;
};

// Fake ffmpeg and whisper scripts in a folder of their own, named through the three
// environment variables while the object lives. The whisper script reacts to words in
// the input's file name: "slow" prints one segment and then waits a minute, "fail"
// exits with status 3, "many" prints 200 segment lines; anything else prints one
// segment and writes the transcript files; "together" writes its thread count into a
// file of its own in $LQ_MEET and finishes only once another one has done the same. The ffmpeg script's probe lists its inputs
// in order, as the tool does, and stops at the first it cannot read; it lists a video
// stream alone for "nosound", two sound tracks for "twotracks", and for "heldprobe"
// waits until a file of its name plus ".go" exists.
class FakeTools {
 public:
  explicit FakeTools(const std::string& dir);
  std::string dir;
  std::string models;

 private:
  EnvGuard ffmpeg_, whisper_, models_;
};

// Writes a media file for the fake tools and returns its path.
std::string writeMedia(const std::string& dir, const std::string& name);

}  // namespace lq::backend::test

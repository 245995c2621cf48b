#pragma once
// Inside the backend service: what App and its workers share. App joins every worker
// before it goes.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <semaphore>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/backend/app.hpp"
#include "app/backend/contract.hpp"
#include "app/backend/media_handles.hpp"
#include "app/backend/registry.hpp"
#include "app/backend/session.hpp"
#include "platform/folder_watch.hpp"
#include "platform/owner_lock.hpp"
#include "platform/workers.hpp"

namespace lq::backend {

// Nothing but white space: an argument the page left empty.
inline bool blank(const std::string& s) { return s.find_first_not_of(" \t\n\v\f\r") == std::string::npos; }

struct App::State {
  State(const engine::Engine& e, const tools::Resolver& t, const media::FFmpeg& f) : engine(e), tools(t), ffmpeg(f) {}

  const engine::Engine& engine;
  const tools::Resolver& tools;
  const media::FFmpeg& ffmpeg;

  // Written once by Startup before `started` is released; read only after acquiring it.
  std::once_flag startOnce;
  std::atomic<bool> started{false};
  std::optional<Context> ctx;
  shell::Window* ui = nullptr;

  Registry jobs;
  Registry downloads;
  MediaHandles media;


  std::optional<std::vector<models::Entry>> catalogOverride;

  // Set by Startup; none when the configuration folder is unknown.
  std::unique_ptr<SessionFile> session;
  // The transcript files this program wrote, or restored from its own session file:
  // the only paths the page may have read back or opened.
  mutable std::mutex outputsMu;
  std::set<std::string> outputs;
  void addOutputs(const std::vector<std::string>& paths) {
    std::lock_guard lk(outputsMu);
    for (const auto& p : paths)
      if (!p.empty()) outputs.insert(p);
  }
  bool isOutput(const std::string& p) const {
    std::lock_guard lk(outputsMu);
    return outputs.contains(p);
  }
  // How this program left each file it wrote (session.hpp's WrittenFile), and the items
  // whose files hold the user's corrections (by text path). Under outputsMu.
  std::map<std::string, fs::FileStamp> written;
  std::set<std::string> edited;
  // Notes how the files are now, for the refusal of a later save; kept in the session.
  void rememberWritten(const std::vector<std::string>& paths);
  // One save at a time: each checks, writes and notes the files as one step.
  std::mutex saveMu;
  // "<configuration folder>/Lumenquill/drafts": unsaved corrections, one file per item.
  std::string draftsDir;
  void openSession();
  // Runs each command in turn until one is under way; see desktop.cpp.
  Status launch(const std::vector<RevealCommand>& cmds, const std::string& what);

  const Context& context() const {
    if (!started.load(std::memory_order_acquire)) throw std::logic_error("backend not started");
    return *ctx;
  }
  shell::Window& window() const {
    if (!started.load(std::memory_order_acquire)) throw std::logic_error("backend not started");
    return *ui;
  }

  // Json stays a template parameter so this header needs only json_fwd.hpp; the units
  // that emit include nlohmann/json.hpp.
  template <class Payload, class Json = nlohmann::json>
  void emit(const contract::Event& e, const Payload& p) const {
    window().Emit(std::string(e.name), Json(p));
  }

  // The window's log once started; standard error before, or when the window's log
  // fails (a worker cannot run earlier, but this must never throw).
  void logError(const std::string& line) const noexcept {
    if (started.load(std::memory_order_acquire)) {
      try {
        ui->LogError(line);
        return;
      } catch (...) {
        // Falls through: the line still reaches standard error.
      }
    }
    std::fprintf(stderr, "lumenquill: %s\n", line.c_str());
  }

  const std::vector<models::Entry>& catalog() const { return catalogOverride ? *catalogOverride : models::Catalog(); }
  std::optional<models::Entry> find(const std::string& name) const {
    if (!catalogOverride) return models::Find(name);
    for (const auto& e : *catalogOverride)
      if (e.Name == name) return e;
    return std::nullopt;
  }

  // Jobs, downloads and the reveal helper: owned, joined by Shutdown. They use `this`
  // plainly, since App joins them all before its state goes.
  Workers workers;
  std::atomic<bool> closing{false};
  // Held while the instance runs: its temporary folders are not a dead run's leftovers.
  std::optional<OwnerLock> instance;

  // Fails, with body dropped unrun, once quitting or when no thread can start.
  template <class F>
  Status startWorker(F body) {
    try {
      workers.start([this, body = std::move(body)]() mutable {
        // An exception must not take the whole program down from a worker; each body has
        // already reported what it could to the page by then.
        try {
          body();
        } catch (const std::exception& e) {
          logError(std::string("worker ended by an exception: ") + e.what());
        } catch (...) {
          logError("worker ended by an exception that is not std::exception");
        }
      });
    } catch (const std::exception& e) {
      // Workers::start says so by throwing; the operations answer with a value.
      return fail(e.what());
    }
    return {};
  }

  // Last, so it stops before anything its calls use is gone.
  std::unique_ptr<FolderWatch> modelWatch;

  // The page's probes, at most probeLimit() at a time (probes.cpp).
  static std::ptrdiff_t probeLimit();
  std::counting_semaphore<> probeSlots{probeLimit()};
  struct ProbeSlot;
  Result<MediaInfo> probe(const std::string& path);
  void probeBatch(const std::string& batch, const std::vector<std::string>& paths);

  void watchModels();
  void runJob(const std::string& id, Registry::Entry& entry, const TranscribeJob& req);
  void runDownload(const std::string& name, Registry::Entry& entry, const models::Entry& model, const std::string& dir);
};

}  // namespace lq::backend

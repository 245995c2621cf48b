#include "app/backend/app.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

#include "app/backend/leftovers.hpp"
#include "app/backend/state.hpp"
#include "core/media/extensions.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"

namespace lq::backend {

using nlohmann::json;

namespace {

template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

bool blank(const std::string& s) { return s.find_first_not_of(" \t\n\v\f\r") == std::string::npos; }

// The dialog's patterns match letter case exactly, so each letter is given in both.
std::vector<shell::FileFilter> mediaFilters() {
  std::string patterns;
  for (auto ext : media::AcceptedExtensions()) {
    patterns += patterns.empty() ? "*." : ";*.";
    for (char c : ext) {
      if (c >= 'a' && c <= 'z') {
        patterns += {'[', c, static_cast<char>(c - 'a' + 'A'), ']'};
      } else {
        patterns += c;
      }
    }
  }
  return {{"Media files", patterns}, {"All files", "*"}};
}

}  // namespace

void App::State::runJob(const std::string& id, Registry::Entry& entry, const TranscribeJob& req) {
  // The entry goes before the final event is emitted, so a page that reacts to that
  // event finds the registry already without it.
  const Context& jobCtx = entry.context();
  auto unregister = [&] { entry.release(); };
  std::shared_ptr<Chan<engine::Event>> events;
  bool drained = false;
  ScopeExit cleanup([&] {
    if (events && !drained) {
      // Leaving early (an emit threw): stop the engine and let it finish its clean-up.
      jobCtx.cancel();
      while (events->recv()) {
      }
    }
  });

  auto failed = [&](const Error& e) {
    unregister();
    if (jobCtx.canceled()) {
      emit("transcribe:canceled", TranscribeCanceled{id});
    } else {
      emit("transcribe:error", TranscribeError{id, e.message(), std::string(problemName(e.problem()))});
    }
  };

  engine::Job job{req.InputPath, req.Language, req.ModelName, req.Translate, req.Timestamps, req.OutputDir,
                  req.MaxLineChars};
  engine::Queues q;
  try {
    q = engine.Transcribe(jobCtx, id, std::move(job));
  } catch (const std::exception& e) {
    failed(Error(std::string("transcription failed: ") + e.what()));
    return;
  }
  events = q.events;

  bool done = false;
  {
    Select sel;
    sel.add<engine::Event>(q.events, [&](std::optional<engine::Event> e) {
      if (e) emit("transcribe:event", TranscribeEvent{id, e->Stage, e->Message, e->Progress});
    });
    sel.add<engine::Result>(q.results, [&](std::optional<engine::Result> r) {
      if (!r) return;
      done = true;
      addOutputs({r->TextPath, r->JsonPath, r->SrtPath, r->VttPath});
      unregister();
      emit("transcribe:result", TranscribeResult{id, std::move(r->Text), std::move(r->TextPath), std::move(r->SrtPath),
                                                 std::move(r->VttPath), std::move(r->JsonPath), std::move(r->AudioWav),
                                                 r->DurationMs, std::move(r->Segments), std::move(r->RanOn),
                                                 r->SoundTrack, r->SoundTracks, std::move(r->SoundTrackLanguage)});
    });
    sel.add<Error>(q.errors, [&](std::optional<Error> e) {
      if (!e) return;
      done = true;
      failed(*e);
    });
    while (!done && sel.step()) {
    }
  }
  // An engine that closes everything without an outcome would otherwise leave the
  // page waiting for this job forever.
  if (!done) failed(Error("transcription ended without a result"));

  // The engine may still be sending (its final "done" report); it finishes only once
  // the event queue has room, so read it to its close and drop what comes.
  while (q.events->recv()) {
  }
  drained = true;
}

void App::State::runDownload(const std::string& name, Registry::Entry& entry, const models::Entry& model,
                             const std::string& dir) {
  // As with jobs, the entry goes before the final event: a page that retries as soon
  // as it hears of a failure must start a new download, not be told one is running.
  const Context& dlCtx = entry.context();
  auto unregister = [&] { entry.release(); };

  Status st;
  models::Failure why;
  {
    // Two instances must never write one ".part": the second is refused. The claim goes
    // before the final event, so a retry that follows it is not refused by this one.
    auto claim = claimPart(dir, model.LocalFile());
    if (!claim) {
      st = fail(claim.error());
    } else {
      try {
        st = models::Download(
            dlCtx, model, dir,
            [&](std::int64_t received, std::int64_t total) {
              emit("model:progress", ModelProgress{name, received, total});
            },
            &why);
      } catch (const std::exception& e) {
        st = fail(std::string("download failed: ") + e.what());
      }
    }
  }
  unregister();
  if (st) {
    emit("model:done", ModelDone{name});
  } else if (dlCtx.canceled()) {
    emit("model:canceled", ModelCanceled{name});
  } else {
    const std::string message = st.error().message();
    window().LogError("model download " + quote(name) + " failed: " + utf8::sanitize(message));
    emit("model:error", ModelError{name, message, failureKindName(why.kind), why.neededBytes, why.freeBytes});
  }
}

App::App(const engine::Engine& engine, const tools::Resolver& tools, const media::FFmpeg& ffmpeg)
    : s_(std::make_shared<State>(engine, tools, ffmpeg)) {}

void App::RemoveLeftovers() {
  const std::string tmp = fs::tempDir();
  if (auto claim = claimInstance(tmp)) {
    s_->instance.emplace(std::move(*claim));
  } else {
    s_->logError("cannot claim this instance's lock: " + claim.error().message());
  }
  removeLeftoverTempFolders(tmp);
  if (auto dir = s_->tools.ModelCacheDir()) removeLeftoverParts(*dir);
}

App::~App() { Shutdown(std::chrono::milliseconds::max()); }

bool App::Shutdown(std::chrono::milliseconds timeout) {
  s_->closing.store(true);
  // No folder news once quitting; the watch's thread ends here, not with the last worker.
  s_->modelWatch.reset();
  s_->workers.close();
  // Every job, download, probe and reveal runs under the start-up context.
  if (s_->started.load(std::memory_order_acquire)) s_->ctx->cancel();
  s_->jobs.cancelAll();
  s_->downloads.cancelAll();
  if (!s_->workers.join(timeout)) return false;
  // Nothing of this instance is left in the temporary folder to guard.
  s_->instance.reset();
  return true;
}

std::string App::RunningSummary() const {
  const std::size_t jobs = s_->jobs.size(), downloads = s_->downloads.size();
  auto count = [](std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::string s;
  if (jobs) s = count(jobs, "transcription", "transcriptions");
  if (downloads) s += (s.empty() ? "" : " and ") + count(downloads, "download", "downloads");
  if (s.empty()) return s;
  return s + (jobs + downloads == 1 ? " is in progress" : " are in progress");
}

// Models placed in or removed from the model folder by hand show on the page at once.
// Partial downloads are no models, so their writes say nothing.
void App::State::watchModels() {
  auto dir = tools.ModelCacheDir();
  if (!dir) return;  // nothing to watch; the page still reads the catalogue on its own
  FolderWatch::Options opts;
  opts.relevant = [](std::string_view n) { return !n.ends_with(".part"); };
  auto w = FolderWatch::start(
      *dir,
      [this] {
        try {
          emit("models:changed", ModelsChanged{});
        } catch (const std::exception& e) {
          logError(std::string("model folder change not sent: ") + e.what());
        }
      },
      std::move(opts));
  if (!w) {
    logError("model folder not watched: " + w.error().message());
    return;
  }
  modelWatch = std::move(*w);
}

void App::Startup(const Context& ctx, shell::Window& window) {
  std::call_once(s_->startOnce, [&] {
    s_->ctx.emplace(ctx);
    s_->ui = &window;
    s_->started.store(true, std::memory_order_release);
    s_->watchModels();
    s_->openSession();
  });
}

void App::OpenFiles(std::vector<std::string> paths) {
  if (paths.empty()) return;
  s_->media.offer(paths);
  s_->emit("files:opened", FilesOpened{std::move(paths)});
}

std::string App::StartTranscription(TranscribeJob job) {
  if (s_->closing.load()) throw std::runtime_error("the program is quitting");
  const Context& parent = s_->context();
  std::string id = newJobID();
  auto entry = s_->jobs.add(id, parent, job.ModelName);
  if (!entry) throw std::logic_error("job id " + id + " is already running");
  // A worker that cannot start takes the entry down with it.
  s_->startWorker([s = s_.get(), id, e = std::move(*entry), job = std::move(job)]() mutable { s->runJob(id, e, job); });
  return id;
}

void App::CancelTranscription(const std::string& id) { s_->jobs.cancel(id); }

Result<MediaInfo> App::ProbeMedia(const std::string& path) { return s_->probe(path); }

Result<std::optional<std::vector<std::string>>> App::ListModels() {
  auto dir = s_->tools.ModelCacheDir();
  if (!dir) return fail(dir.error());
  auto entries = fs::listDir(*dir);
  if (!entries) return fail(entries.error());
  static constexpr std::string_view prefix = "ggml-", suffix = ".bin";
  std::vector<std::string> names;
  for (const auto& e : *entries) {
    if (e.size() >= prefix.size() + suffix.size() && e.starts_with(prefix) && e.ends_with(suffix))
      names.push_back(e.substr(prefix.size(), e.size() - prefix.size() - suffix.size()));
  }
  if (names.empty()) return std::optional<std::vector<std::string>>();
  std::sort(names.begin(), names.end());
  return std::optional(std::move(names));
}

std::vector<ModelInfo> App::ModelCatalog() {
  std::vector<ModelInfo> out;
  auto dir = s_->tools.ModelCacheDir();
  for (const auto& e : s_->catalog()) {
    auto found = s_->tools.ModelPath(e.Name);
    ModelInfo m{e.Name, e.SizeBytes, found.has_value()};
    if (found) m.DiskBytes = fs::fileSize(*found).value_or(0);
    if (dir) m.PartBytes = fs::fileSize(path::join({*dir, e.LocalFile() + ".part"})).value_or(0);
    out.push_back(std::move(m));
  }
  return out;
}

Status App::DownloadModel(const std::string& name) {
  if (s_->closing.load()) return fail("the program is quitting");
  auto entry = s_->find(name);
  if (!entry) return fail("unknown model: " + name);
  auto dir = s_->tools.ModelCacheDir();
  if (!dir) return fail(dir.error());
  auto running = s_->downloads.add(name, s_->context());
  if (!running) return {};
  s_->startWorker([s = s_.get(), name, r = std::move(*running), e = std::move(*entry), d = std::move(*dir)]() mutable {
    s->runDownload(name, r, e, d);
  });
  return {};
}

void App::CancelModelDownload(const std::string& name) { s_->downloads.cancel(name); }

Status App::DeleteModel(const std::string& name) {
  auto entry = s_->find(name);
  if (!entry) return fail("unknown model: " + name);
  if (s_->downloads.contains(name)) return fail(name + " is downloading — cancel the download first");
  if (s_->jobs.anyTagged(name)) return fail(name + " is in use by a running transcription");
  auto dir = s_->tools.ModelCacheDir();
  if (!dir) return fail(dir.error());
  const std::string file = path::join({*dir, entry->LocalFile()});
  if (!fs::exists(file)) {
    if (s_->tools.ModelPath(name)) return fail(name + " comes with the application and cannot be deleted");
    return fail(name + " is not installed");
  }
  if (::unlink(file.c_str()) != 0) return fail(systemError(errno, "remove", file));
  return {};
}

Status App::RevealInFinder(const std::string& path) {
  if (blank(path)) return fail("no path to reveal");
  s_->context();
  auto planned = revealCommands(path);
  if (!planned) return fail(planned.error());
  return s_->launch(*planned, "could not show " + path + " in the file manager");
}

Result<std::string> App::PickMediaFile() {
  auto picked = s_->window().OpenFileDialog(shell::OpenDialogOptions{"Select audio or video file", mediaFilters(), false});
  if (!picked) return fail(picked.error());
  s_->media.offer(*picked);
  return picked->empty() ? std::string() : picked->front();
}

Result<std::vector<std::string>> App::PickMediaFiles() {
  auto picked = s_->window().OpenFileDialog(shell::OpenDialogOptions{"Select audio or video files", mediaFilters(), true});
  if (!picked) return fail(picked.error());
  s_->media.offer(*picked);
  return std::move(*picked);
}

std::string App::Ping() { return "pong"; }

Result<std::string> App::MediaHandle(const std::string& path) { return s_->media.handleFor(path); }

void App::NotifyQueueFinished(const std::string& text) {
  if (!blank(text)) s_->window().Notify(utf8::sanitize(text));
}

void App::OfferFiles(const std::vector<std::string>& paths) { s_->media.offer(paths); }

std::optional<std::string> App::MediaFile(std::string_view handle) const { return s_->media.resolve(handle); }

std::size_t App::runningJobs() const { return s_->jobs.size(); }

std::size_t App::runningDownloads() const { return s_->downloads.size(); }


std::unique_ptr<App> NewApp(const engine::Engine& engine, const tools::Resolver& tools, const media::FFmpeg& ffmpeg) {
  return std::make_unique<App>(engine, tools, ffmpeg);
}

std::string fileURI(const std::string& absPath) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absPath) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Result<std::vector<RevealCommand>> revealCommands(const std::string& path) {
#if defined(__APPLE__)
  // "./" keeps a name that begins with "-" from being read as an option.
  return std::vector<RevealCommand>{{"open", {"-R", path.starts_with("-") ? "./" + path : path}}};
#else
  auto absolute = fs::absolute(path);
  if (!absolute) return fail(absolute.error());
  const std::string& abs = *absolute;
  // Percent-encoding leaves no quote or backslash that could end the GVariant string
  // literal early, and the URI never starts with "-".
  return std::vector<RevealCommand>{
      {"gdbus",
       {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path", "/org/freedesktop/FileManager1",
        "--method", "org.freedesktop.FileManager1.ShowItems", "['" + fileURI(abs) + "']", ""}},
      {"xdg-open", {path::dir(abs)}}};
#endif
}

}  // namespace lq::backend

// Models: the list in the model folder, the catalogue, downloads, deleting, and the
// watch that tells the page of models changed by hand.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/backend/leftovers.hpp"
#include "app/backend/state.hpp"
#include "platform/fs.hpp"
#include "platform/utf8.hpp"

namespace lq::backend {

void App::State::runDownload(const std::string& name, Registry::Entry& entry, const models::Entry& model,
                             const std::string& dir) {
  // As with jobs, the entry goes before the final event: a page that retries as soon
  // as it hears of a failure must start a new download, not be told one is running.
  const Context& dlCtx = entry.context();
  auto unregister = [&] { entry.release(); };

  Status st;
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
              emit(contract::event::ModelProgress, ModelProgress{name, received, total});
            });
      } catch (const std::exception& e) {
        st = fail(std::string("download failed: ") + e.what());
      }
    }
  }
  unregister();
  if (st) {
    emit(contract::event::ModelDone, ModelDone{name});
  } else if (dlCtx.canceled()) {
    emit(contract::event::ModelCanceled, ModelCanceled{name});
  } else {
    const std::string message = st.error().message();
    window().LogError("model download " + quote(name) + " failed: " + utf8::sanitize(message));
    const Problem problem = st.error().problem();
    ModelError e{name, message, failureKindName(problem)};
    if (problem == Problem::DiskFull) {
      const models::Room room = models::RoomFor(model, dir);
      e.NeededBytes = room.needed;
      e.FreeBytes = std::max<std::int64_t>(room.free, 0);
    }
    emit(contract::event::ModelError, e);
  }
}

// Models placed in or removed from the model folder by hand show on the page at once.
// Partial downloads are no models, so their writes say nothing.
void App::State::watchModels() {
  auto dir = tools.ModelCacheDir();
  if (!dir) return;  // nothing to watch; the page still reads the catalogue on its own
  FolderWatch::Options opts;
  opts.relevant = [](std::string_view n) { return !n.ends_with(models::kPartSuffix); };
  auto w = FolderWatch::start(
      *dir,
      [this] {
        try {
          emit(contract::event::ModelsChanged, ModelsChanged{});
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

Result<std::optional<std::vector<std::string>>> App::ListModels() {
  const auto dir = LQ_TRY(s_->tools.ModelCacheDir());
  const auto entries = LQ_TRY(fs::listDir(dir));
  std::vector<std::string> names;
  for (const auto& e : entries) {
    if (auto name = models::nameOfFile(e)) names.push_back(std::move(*name));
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
    if (dir) m.PartBytes = fs::fileSize(path::join({*dir, models::partFile(e.LocalFile())})).value_or(0);
    out.push_back(std::move(m));
  }
  return out;
}

Status App::DownloadModel(const std::string& name) {
  if (s_->closing.load()) return fail("the program is quitting");
  auto entry = s_->find(name);
  if (!entry) return fail("unknown model: " + name);
  auto dir = LQ_TRY(s_->tools.ModelCacheDir());
  auto running = s_->downloads.add(name, s_->context());
  if (!running) return {};
  return s_->startWorker([s = s_.get(), name, r = std::move(*running), e = std::move(*entry), d = std::move(dir)]() mutable {
    s->runDownload(name, r, e, d);
  });
}

void App::CancelModelDownload(const std::string& name) { s_->downloads.cancel(name); }

Result<std::string> App::ModelFolder() {
  auto dir = s_->tools.ModelCacheDir();
  if (!dir) return fail(dir.error());
  return fs::absolute(*dir);
}

Status App::OpenModelFolder() {
  s_->context();
  auto dir = ModelFolder();
  if (!dir) return fail(dir.error());
  auto cmd = openCommand(*dir);
  if (!cmd) return fail(cmd.error());
  return s_->launch({*cmd}, "could not open " + *dir);
}

Status App::DeleteModel(const std::string& name) {
  auto entry = s_->find(name);
  if (!entry) return fail("unknown model: " + name);
  if (s_->downloads.contains(name)) return fail(name + " is downloading — cancel the download first");
  if (s_->jobs.anyTagged(name)) return fail(name + " is in use by a running transcription");
  const std::string file = path::join({LQ_TRY(s_->tools.ModelCacheDir()), entry->LocalFile()});
  if (!fs::exists(file)) {
    if (s_->tools.ModelPath(name)) return fail(name + " comes with the application and cannot be deleted");
    return fail(name + " is not installed");
  }
  if (::unlink(file.c_str()) != 0) return fail(systemError(errno, "remove", file));
  return {};
}

}  // namespace lq::backend

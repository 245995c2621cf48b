// The service's life: start-up, the leftovers of dead runs, what still runs, quitting.
#include "app/backend/app.hpp"

#include <mutex>
#include <utility>

#include "app/backend/leftovers.hpp"
#include "app/backend/state.hpp"
#include "platform/fs.hpp"
#include "platform/locale.hpp"

namespace lq::backend {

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
  if (s_->session) s_->session->freeze();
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

void App::Startup(const Context& ctx, shell::Window& window) {
  std::call_once(s_->startOnce, [&] {
    s_->ctx.emplace(ctx);
    s_->ui = &window;
    s_->started.store(true, std::memory_order_release);
    s_->watchModels();
    s_->openSession();
  });
}

bool App::started() const { return s_->started.load(std::memory_order_acquire); }

std::string App::Ping() { return "pong"; }

std::vector<std::string> App::DesktopLanguages() { return sys::desktopLanguages(); }

std::size_t App::runningJobs() const { return s_->jobs.size(); }

std::size_t App::runningDownloads() const { return s_->downloads.size(); }

std::unique_ptr<App> NewApp(const engine::Engine& engine, const tools::Resolver& tools, const media::FFmpeg& ffmpeg) {
  return std::make_unique<App>(engine, tools, ffmpeg);
}

}  // namespace lq::backend

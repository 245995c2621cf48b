// Many files handed over at once: the time until every one is listed, probed one after
// another (as the page used to ask, one ProbeMedia call after the last answered) and
// side by side (ProbeMediaFiles, and one ProbeMedia call per file at once, as the page now
// asks), in the same run, on copies of one short recording.
//   lq_bench_probes <a media file> [counts...]   (default 100 1000)
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/backend/app.hpp"
#include "core/engine/engine.hpp"
#include "platform/fs.hpp"
#include "tests/common.hpp"

using namespace lq;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "lq_bench_probes: %s\n", msg.c_str());
  std::exit(1);
}

// Counts the probe events and notes when the first one and the batch's end arrived.
class CountingWindow final : public shell::Window {
 public:
  void Emit(const std::string& name, const nlohmann::json& payload) override {
    std::lock_guard lk(mu_);
    if (name == "media:probed") {
      if (probed_++ == 0) first_ = Clock::now();
      if (!payload.contains("info")) ++failed_;
    } else if (name == "media:done") {
      done_ = true;
      cv_.notify_all();
    }
  }
  void LogError(const std::string& line) override { std::fprintf(stderr, "log: %s\n", line.c_str()); }
  Result<std::vector<std::string>> OpenFileDialog(const shell::OpenDialogOptions&) override {
    return std::vector<std::string>{};
  }
  void Quit() override {}

  void reset() {
    std::lock_guard lk(mu_);
    probed_ = failed_ = 0;
    done_ = false;
  }
  // Waits for the batch's end; the first event's time and the failures.
  std::pair<Clock::time_point, int> wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return done_; });
    return {first_, failed_};
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int probed_ = 0, failed_ = 0;
  bool done_ = false;
  Clock::time_point first_;
};

// Never asked to run a job here.
class NoEngine final : public engine::Engine {
 public:
  engine::Queues Transcribe(const Context&, const std::string&, engine::Job) const override {
    die("no job expected");
  }
  std::span<const engine::Language> Languages() const override { return {}; }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: lq_bench_probes <media file> [counts...]");
  const std::string source = argv[1];
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {100, 1000};
  auto data = fs::readFile(source);
  if (!data) die(data.error().message());

  auto dir = fs::makeUniqueDir(fs::tempDir(), "lq-bench-probes-");
  if (!dir) die(dir.error().message());
  tools::Resolver resolver;
  media::FFmpeg ffmpeg(resolver);
  NoEngine engine;
  CountingWindow window;
  backend::App app(engine, resolver, ffmpeg);
  app.Startup(Context::background(), window);

  std::printf("%6s  %14s  %14s  %14s  %12s  %8s\n", "files", "one by one s", "batch s", "call each s",
              "batch first s", "ratio");
  for (int n : counts) {
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) {
      paths.push_back(*dir + "/file " + std::to_string(i) + "." + path::ext(source).substr(1));
      if (!fs::writeFile(paths.back(), *data)) die("cannot write " + paths.back());
    }

    auto t0 = Clock::now();
    int failedSeq = 0;
    for (const auto& p : paths) failedSeq += app.ProbeMedia(p) ? 0 : 1;
    const double sequential = seconds(Clock::now() - t0);

    window.reset();
    t0 = Clock::now();
    if (auto b = app.ProbeMediaFiles(paths); !b) die(b.error().message());
    auto [first, failedBatch] = window.wait();
    const double batch = seconds(Clock::now() - t0), firstAt = seconds(first - t0);

    // One call per file at once: each on a thread of its own, as the shell answers calls.
    std::atomic<int> failedEach = 0;
    t0 = Clock::now();
    {
      std::vector<std::jthread> calls;
      for (const auto& p : paths) calls.emplace_back([&, p] { failedEach += app.ProbeMedia(p) ? 0 : 1; });
    }
    const double each = seconds(Clock::now() - t0);

    if (failedSeq || failedBatch || failedEach) die("probes failed: " + std::to_string(failedSeq + failedBatch + failedEach));
    std::printf("%6d  %14.2f  %14.2f  %14.2f  %12.3f  %7.1fx\n", n, sequential, batch, each, firstAt, sequential / batch);
  }
  app.Shutdown(std::chrono::seconds(30));
  fs::removeAll(*dir);
  return 0;
}

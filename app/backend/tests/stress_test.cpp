// Many jobs and downloads started and cancelled from several threads at random moments.
// Meant to run under ThreadSanitizer as well: it must end without a race, a deadlock or
// a stale registry entry, and every job and download with exactly one final event.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <random>
#include <set>

#include "app/backend/app.hpp"
#include "app/backend/test_seam.hpp"
#include "app/backend/tests/model_server.hpp"
#include "app/backend/tests/support.hpp"

namespace lq::backend::test {
namespace {

std::mt19937& rng() {
  thread_local std::mt19937 r{std::random_device{}()};
  return r;
}
int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng()); }

// Random engine behaviour: some reports (at times more than the queue holds), then a
// result, an error, or waiting for a cancel that may never come.
void randomJob(const Context& ctx, const engine::Queues& q) {
  int reports = pick(0, 70);
  for (int i = 0; i < reports && !ctx.canceled(); ++i) {
    q.events->send({"transcribing", "line " + std::to_string(i), i / 100.0});
    if (pick(0, 20) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 2)));
  }
  switch (pick(0, 2)) {
    case 0:
      q.results->send(engine::Result{"text", "/t.txt"});
      q.events->send({"done", "Done", 1.0});
      break;
    case 1:
      q.errors->send(Error("exit status 1"));
      break;
    default:
      for (int i = 0; i < 200 && !ctx.canceled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      q.errors->send(ctx.canceled() ? Error("signal: killed") : Error("timed out"));
  }
}

TEST(Stress, JobsAndDownloadsFromManyThreads) {
  TempDir dir;
  EnvGuard modelsDir("TRANSCRIBER_MODELS", dir.path());
  ModelServer server;
  std::vector<models::Entry> catalog;
  for (int i = 0; i < 4; ++i) {
    std::string name = "m" + std::to_string(i);
    std::string body = pattern(3 * 1024 * 1024 + static_cast<std::size_t>(i));
    // m3 never verifies, so failures and their log lines happen too.
    catalog.push_back({name, name + ".bin", static_cast<std::int64_t>(body.size()), sha1Hex(i == 3 ? "x" : body)});
    // m0 and m1 come slowly, so that cancels catch them mid-transfer.
    server.serve(name + ".bin", body, std::string::npos, std::chrono::milliseconds(i < 2 ? 2 : 0));
  }

  ScriptedEngine engine;
  engine.script = randomJob;
  tools::Resolver resolver;
  media::FFmpeg ffmpeg{resolver};
  MemoryShell shell;
  App app(engine, resolver, ffmpeg);
  test_seam::SetCatalog(app, catalog);
  app.Startup(Context::background(), shell);

  std::mutex idsMu;
  std::vector<std::string> ids;
  auto actor = [&] {
    for (int step = 0; step < 60; ++step) {
      switch (pick(0, 7)) {
        case 0:
        case 1: {
          std::string id = app.StartTranscription(TranscribeJob{"/in.mp3", "", "tiny"}).value();
          std::lock_guard lk(idsMu);
          ids.push_back(id);
          break;
        }
        case 2:
        case 3: {
          std::string id;
          {
            std::lock_guard lk(idsMu);
            // Mostly one of the latest, which may still be running.
            if (!ids.empty()) {
              int n = static_cast<int>(ids.size());
              id = ids[static_cast<std::size_t>(pick(0, 1) == 0 ? pick(std::max(0, n - 6), n - 1) : pick(0, n - 1))];
            }
          }
          app.CancelTranscription(pick(0, 5) == 0 ? "unknown" : id);
          break;
        }
        case 4:
        case 5:
          EXPECT_TRUE(app.DownloadModel(catalog[static_cast<std::size_t>(pick(0, 3))].Name));
          break;
        case 6:
          app.CancelModelDownload(catalog[static_cast<std::size_t>(pick(0, 3))].Name);
          break;
        default:
          (void)app.runningJobs();
          (void)app.Ping();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(pick(0, 3000)));
    }
  };
  std::vector<std::thread> actors;
  for (int i = 0; i < 6; ++i) actors.emplace_back(actor);
  for (auto& t : actors) t.join();

  // A deadlock shows as work that never ends; fail instead of hanging.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((app.runningJobs() > 0 || app.runningDownloads() > 0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(app.runningJobs(), 0u);
  ASSERT_EQ(app.runningDownloads(), 0u);
  test_seam::WaitIdle(app);
  ASSERT_TRUE(engine.waitFinished(engine.calls(), std::chrono::seconds(30)));

  std::set<std::string> started(ids.begin(), ids.end());
  EXPECT_EQ(started.size(), ids.size());
  EXPECT_EQ(engine.calls(), static_cast<int>(ids.size()));
  std::map<std::string, int> finals;
  for (const auto& id : ids) {
    std::string final = checkJobEvents(shell, id);
    EXPECT_TRUE(isFinalJobEvent(final)) << id << ": " << final;
    ++finals[final];
  }
  for (const auto& e : shell.events())
    if (e.payload.contains("jobId")) {
      EXPECT_TRUE(started.contains(e.payload["jobId"].get<std::string>()));
    }

  // Each name's events fall into downloads one after the other: every download from a
  // single thread, with rising progress and one final event at its end.
  std::map<std::string, int> dlFinals;
  int errors = 0, downloads = 0;
  for (const auto& entry : catalog) {
    auto evs = shell.eventsWith("name", entry.Name);
    std::vector<Emitted> one;
    std::int64_t last = 0;
    for (const auto& e : evs) {
      one.push_back(e);
      if (e.name == "model:progress") {
        EXPECT_GT(e.payload["received"].get<std::int64_t>(), last) << entry.Name;
        last = e.payload["received"].get<std::int64_t>();
      }
      if (!isFinalModelEvent(e.name)) continue;
      EXPECT_TRUE(isFinalModelEvent(checkDownloadEvents(one))) << entry.Name << ": " << checkDownloadEvents(one);
      errors += e.name == "model:error" ? 1 : 0;
      ++dlFinals[e.name];
      ++downloads;
      one.clear();
      last = 0;
    }
    EXPECT_TRUE(one.empty()) << entry.Name << ": events after the last final event";
  }
  EXPECT_EQ(static_cast<int>(shell.logs().size()), errors);
  RecordProperty("jobs", static_cast<int>(ids.size()));
  RecordProperty("downloads", downloads);
  std::cout << "jobs " << ids.size() << " (result " << finals["transcribe:result"] << ", error "
            << finals["transcribe:error"] << ", canceled " << finals["transcribe:canceled"] << "), downloads "
            << downloads << " (done " << dlFinals["model:done"] << ", error " << errors << ", canceled "
            << dlFinals["model:canceled"] << ")\n";
}

}  // namespace
}  // namespace lq::backend::test

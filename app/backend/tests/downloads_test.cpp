#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <latch>

#include "app/backend/app.hpp"
#include "app/backend/leftovers.hpp"
#include "app/backend/test_seam.hpp"
#include "app/backend/tests/model_server.hpp"
#include "app/backend/tests/support.hpp"
#include "platform/fs.hpp"

namespace lq::backend::test {
namespace {

using testing::IsEmpty;

constexpr std::size_t MiB = 1024 * 1024;

class DownloadsTest : public testing::Test {
 protected:
  DownloadsTest() : modelsDir("TRANSCRIBER_MODELS", dir.path()), app(engine, resolver, ffmpeg) {
    app.Startup(Context::background(), shell);
  }
  void TearDown() override {
    server.release();
    test_seam::WaitIdle(app);
    EXPECT_EQ(app.runningDownloads(), 0u);
    for (const auto& n : entriesWithPrefix(dir.path(), "ggml-")) EXPECT_FALSE(n.ends_with(".part")) << n;
  }

  // A small entry of the test's own whose bytes the server has, with the right checksum
  // unless `corrupt`.
  models::Entry offer(const std::string& name, std::size_t size, bool corrupt = false,
                      std::size_t holdAfter = std::string::npos) {
    std::string body = pattern(size);
    models::Entry e{name, name + ".bin", static_cast<std::int64_t>(size), sha1Hex(corrupt ? body + "x" : body)};
    server.serve(e.Remote, body, holdAfter);
    return e;
  }
  std::vector<Emitted> eventsOf(const std::string& name) const { return shell.eventsWith("name", name); }
  bool waitFinals(const std::string& name, int n = 1) {
    // Inside the predicate the shell's lock is held: look only at evs.
    return shell.waitUntil([&](const auto& evs) {
      int finals = 0;
      for (const auto& e : evs)
        if (isFinalModelEvent(e.name) && e.payload.value("name", "") == name) ++finals;
      return finals >= n;
    });
  }

  TempDir dir;
  EnvGuard modelsDir;
  ModelServer server;
  ScriptedEngine engine;
  tools::Resolver resolver;
  media::FFmpeg ffmpeg{resolver};
  MemoryShell shell;
  App app;
};

TEST_F(DownloadsTest, ProgressRisesThenDone) {
  auto e = offer("alpha", 5 * MiB + 123);
  test_seam::SetCatalog(app, {e});
  ASSERT_TRUE(app.DownloadModel("alpha"));
  ASSERT_TRUE(waitFinals("alpha"));
  test_seam::WaitIdle(app);

  auto evs = eventsOf("alpha");
  ASSERT_EQ(checkDownloadEvents(evs), "model:done");
  EXPECT_EQ(evs.back().payload, (json{{"name", "alpha"}}));
  ASSERT_GE(evs.size(), 3u);  // two progress reports at least for 5 MiB
  std::int64_t last = 0;
  for (std::size_t i = 0; i + 1 < evs.size(); ++i) {
    ASSERT_EQ(evs[i].name, "model:progress");
    EXPECT_GT(evs[i].payload["received"].get<std::int64_t>(), last);
    last = evs[i].payload["received"].get<std::int64_t>();
    EXPECT_EQ(evs[i].payload["total"], e.SizeBytes);
  }
  EXPECT_EQ(readAll(dir / "ggml-alpha.bin"), pattern(5 * MiB + 123));
  EXPECT_THAT(shell.logs(), IsEmpty());
}

// Real catalogue names: the second request for a name that is still downloading
// starts nothing, also when both calls race from two threads.
TEST_F(DownloadsTest, OneDownloadPerName) {
  server.serve("ggml-large-v3-turbo.bin", pattern(64 * 1024), 1024);
  server.serve("ggml-base.bin", pattern(64 * 1024), 1024);

  ASSERT_TRUE(app.DownloadModel("large-turbo"));
  ASSERT_TRUE(app.DownloadModel("large-turbo"));
  EXPECT_EQ(app.runningDownloads(), 1u);

  std::latch go(2);
  auto racer = [&] {
    go.arrive_and_wait();
    EXPECT_TRUE(app.DownloadModel("base"));
  };
  std::thread t1(racer), t2(racer);
  t1.join();
  t2.join();
  EXPECT_EQ(app.runningDownloads(), 2u);

  server.release();
  ASSERT_TRUE(waitFinals("large-turbo"));
  ASSERT_TRUE(waitFinals("base"));
  test_seam::WaitIdle(app);
  for (const char* name : {"large-turbo", "base"}) {
    SCOPED_TRACE(name);
    // Far fewer bytes than the catalogue says: the one download fails on its own.
    EXPECT_EQ(checkDownloadEvents(eventsOf(name)), "model:error");
  }
  EXPECT_EQ(server.requests("ggml-large-v3-turbo.bin"), 1);
  EXPECT_EQ(server.requests("ggml-base.bin"), 1);
  EXPECT_EQ(shell.logs().size(), 2u);
}

// Many rounds of calls for one name released at the same instant, to give a test and
// register that were not one step every chance to let two downloads through.
TEST_F(DownloadsTest, RacingCallsStartOneDownload) {
  std::vector<models::Entry> catalog;
  for (int i = 0; i < 20; ++i) catalog.push_back(offer("r" + std::to_string(i), 4096, false, 1024));
  test_seam::SetCatalog(app, catalog);
  for (const auto& e : catalog) {
    std::latch go(8);
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
      ts.emplace_back([&] {
        go.arrive_and_wait();
        EXPECT_TRUE(app.DownloadModel(e.Name));
      });
    for (auto& t : ts) t.join();
  }
  EXPECT_EQ(app.runningDownloads(), catalog.size());
  server.release();
  test_seam::WaitIdle(app);
  for (const auto& e : catalog) {
    EXPECT_EQ(server.requests(e.Remote), 1) << e.Name;
    EXPECT_EQ(checkDownloadEvents(eventsOf(e.Name)), "model:done") << e.Name;
  }
}

TEST_F(DownloadsTest, CancelGivesCanceledAndNoLogLine) {
  test_seam::SetCatalog(app, {offer("alpha", 4 * MiB, false, 2 * MiB + 10)});
  std::atomic<std::size_t> runningAtFinal{99};
  shell.onEmit = [&](const std::string& name, const json&) {
    if (isFinalModelEvent(name)) runningAtFinal = app.runningDownloads();
  };
  ASSERT_TRUE(app.DownloadModel("alpha"));
  ASSERT_TRUE(shell.waitUntil([](const auto& evs) { return !evs.empty() && evs.front().name == "model:progress"; }));
  app.CancelModelDownload("alpha");
  ASSERT_TRUE(waitFinals("alpha"));
  test_seam::WaitIdle(app);
  EXPECT_EQ(checkDownloadEvents(eventsOf("alpha")), "model:canceled");
  EXPECT_EQ(eventsOf("alpha").back().payload, (json{{"name", "alpha"}}));
  EXPECT_EQ(runningAtFinal.load(), 0u);
  EXPECT_THAT(shell.logs(), IsEmpty());
  EXPECT_FALSE(fs::exists(dir / "ggml-alpha.bin"));
  // Kept for the next attempt to continue from.
  EXPECT_TRUE(fs::exists(dir / "ggml-alpha.bin.part"));
  fs::removeAll(dir / "ggml-alpha.bin.part");

  const std::size_t before = shell.events().size();
  app.CancelModelDownload("alpha");
  app.CancelModelDownload("never-started");
  EXPECT_EQ(shell.events().size(), before);
}

// A page that retries the moment it hears of the failure must get a new download.
TEST_F(DownloadsTest, FailureLogsOnceAndTheNameCanBeDownloadedAgain) {
  test_seam::SetCatalog(app, {offer("bad", 1000, /*corrupt=*/true)});
  std::atomic<int> retries{0};
  std::optional<Status> retry;
  shell.onEmit = [&](const std::string& name, const json&) {
    if (name == "model:error" && retries++ == 0) retry = app.DownloadModel("bad");
  };
  ASSERT_TRUE(app.DownloadModel("bad"));
  ASSERT_TRUE(waitFinals("bad", 2));
  test_seam::WaitIdle(app);
  ASSERT_TRUE(retry.has_value() && retry->has_value());
  EXPECT_EQ(server.requests("bad.bin"), 2);

  auto evs = eventsOf("bad");
  auto firstEnd = std::ranges::find_if(evs, [](const Emitted& e) { return isFinalModelEvent(e.name); });
  ASSERT_NE(firstEnd, evs.end());
  std::vector<Emitted> first(evs.begin(), firstEnd + 1), second(firstEnd + 1, evs.end());
  EXPECT_EQ(checkDownloadEvents(first), "model:error");
  EXPECT_EQ(checkDownloadEvents(second), "model:error");

  const std::string error = first.back().payload.value("error", "");
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(first.back().payload, (json{{"name", "bad"}, {"error", error}, {"kind", "damaged"}}));
  auto logs = shell.logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0], "model download \"bad\" failed: " + error);
  EXPECT_FALSE(fs::exists(dir / "ggml-bad.bin"));
}

TEST_F(DownloadsTest, UnknownNamesAreRejectedAndStartNothing) {
  for (const char* name : {"nope", "", "Tiny", "tiny "}) {
    auto r = app.DownloadModel(name);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), std::string("unknown model: ") + name);
  }
  EXPECT_EQ(app.runningDownloads(), 0u);
  test_seam::WaitIdle(app);
  EXPECT_TRUE(shell.events().empty());
}

}  // namespace
}  // namespace lq::backend::test

namespace lq::backend::test {
namespace {

// Quitting while a job and a download run: the question names both; Shutdown cancels
// them, waits for their ends and takes no new work.
TEST_F(DownloadsTest, ShutdownCancelsJobsAndDownloadsAndTakesNoNewWork) {
  // Until cancelled, within a bound so that a failing test still ends.
  engine.script = [](const Context& ctx, const engine::Queues&) {
    for (int i = 0; i < 4000 && !ctx.canceled(); ++i) std::this_thread::sleep_for(5ms);
  };
  test_seam::SetCatalog(app, {offer("alpha", 8 * MiB, false, 5 * MiB)});
  EXPECT_EQ(app.RunningSummary(), "");
  ASSERT_TRUE(app.DownloadModel("alpha"));
  EXPECT_EQ(app.RunningSummary(), "1 download is in progress");
  std::string id = app.StartTranscription(TranscribeJob{"/in.mp3", "", "tiny"}).value();
  EXPECT_EQ(app.RunningSummary(), "1 transcription and 1 download are in progress");
  ASSERT_TRUE(app.StartTranscription(TranscribeJob{"/in.mp3", "", "tiny"}));
  EXPECT_EQ(app.RunningSummary(), "2 transcriptions and 1 download are in progress");
  ASSERT_TRUE(shell.waitUntil([](const auto& evs) {
    for (const auto& e : evs)
      if (e.name == "model:progress") return true;
    return false;
  }));

  ASSERT_TRUE(app.Shutdown(10s));
  EXPECT_EQ(app.RunningSummary(), "");
  EXPECT_EQ(checkJobEvents(shell, id), "transcribe:canceled");
  EXPECT_EQ(checkDownloadEvents(eventsOf("alpha")), "model:canceled");
  EXPECT_FALSE(fs::exists(dir / "ggml-alpha.bin"));
  // Kept for the next start to continue from.
  fs::removeAll(dir / "ggml-alpha.bin.part");

  auto job = app.StartTranscription(TranscribeJob{"/in.mp3", "", "tiny"});
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error().message(), "the program is quitting");
  auto again = app.DownloadModel("alpha");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "the program is quitting");
  EXPECT_EQ(app.RunningSummary(), "");
}

}  // namespace
}  // namespace lq::backend::test

namespace lq::backend::test {
namespace {

// Another live instance downloads the same model: refused with a clear message, its
// ".part" untouched.
TEST_F(DownloadsTest, AModelAnotherInstanceDownloadsIsRefused) {
  auto e = offer("alpha", 1000);
  test_seam::SetCatalog(app, {e});
  std::ofstream(dir / "ggml-alpha.bin.part") << "theirs";
  auto other = claimPart(dir.path(), "ggml-alpha.bin");
  ASSERT_TRUE(other);
  ASSERT_TRUE(app.DownloadModel("alpha"));
  ASSERT_TRUE(waitFinals("alpha"));
  test_seam::WaitIdle(app);
  auto evs = eventsOf("alpha");
  ASSERT_EQ(checkDownloadEvents(evs), "model:error");
  EXPECT_EQ(evs.back().payload.value("error", ""),
            "another running Lumenquill is downloading ggml-alpha.bin into " + dir.path());
  EXPECT_EQ(readAll(dir / "ggml-alpha.bin.part"), "theirs");
  fs::removeAll(dir / "ggml-alpha.bin.part");
}

}  // namespace
}  // namespace lq::backend::test

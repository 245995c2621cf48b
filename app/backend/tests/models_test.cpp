// The Models section's side of the backend: what the catalogue tells about files on
// disk, deleting a model, and the model folder's changes as events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "app/backend/app.hpp"
#include "app/backend/contract.hpp"
#include "app/backend/test_seam.hpp"
#include "app/backend/tests/model_server.hpp"
#include "app/backend/tests/support.hpp"
#include "core/tools/resolver.hpp"
#include "platform/fs.hpp"

namespace lq::backend::test {
namespace {

// Members are built in the order declared and destroyed in reverse. dir comes first because
// modelsDir needs its path, and app comes last, so it goes away before the engine, resolver,
// server and shell it was given or works with.
class ModelsTest : public testing::Test {
 protected:
  ModelsTest() : modelsDir("TRANSCRIBER_MODELS", dir.path()), app(engine, resolver, ffmpeg) {
    app.Startup(Context::background(), shell);
  }
  ~ModelsTest() override {
    // Releasing comes first: a download the server holds part-way could not finish, and waiting
    // for the app to fall idle would wait for it.
    server.release();
    test_seam::WaitIdle(app);
  }

  // Asks for a new catalogue on every call, so a test sees the folder as it is at that moment. A
  // name that is not listed gives a default ModelInfo, not a failure.
  ModelInfo row(const std::string& name) {
    for (const auto& m : app.ModelCatalog())
      if (m.Name == name) return m;
    return {};
  }
  int changes() const {
    int n = 0;
    for (const auto& e : shell.events()) n += e.name == contract::event::ModelsChanged.name;
    return n;
  }
  // n is the total since the shell began recording, not a number of new events, which is why a
  // test passes 1, 2, 3 in turn. More than n also passes; three seconds without reaching n fails.
  bool waitChanges(int n) const {
    return shell.waitUntil(
        [n](const auto& evs) {
          int c = 0;
          for (const auto& e : evs) c += e.name == contract::event::ModelsChanged.name;
          return c >= n;
        },
        3s);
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

TEST_F(ModelsTest, TheCatalogueTellsTheSizeOnDiskAndWhatAKeptDownloadHolds) {
  ASSERT_TRUE(fs::writeFile(dir / "ggml-tiny.bin", std::string(1234, 'm')));
  ASSERT_TRUE(fs::writeFile(dir / "ggml-base.bin.part", std::string(99, 'p')));
  // Being installed depends on the final file name and not on the size: 1234 bytes count although
  // the catalogue says 77691713. The 99 bytes of base's .part file are reported apart and leave it
  // not installed.
  EXPECT_EQ(row("tiny"), (ModelInfo{"tiny", 77691713, true, 1234, 0}));
  EXPECT_EQ(row("base"), (ModelInfo{"base", 147951465, false, 0, 99}));
  EXPECT_EQ(row("small"), (ModelInfo{"small", 487601967, false, 0, 0}));
}

TEST_F(ModelsTest, DeleteRemovesAnInstalledModelAndRefusesEverythingElse) {
  ASSERT_TRUE(fs::writeFile(dir / "ggml-tiny.bin", "m"));
  ASSERT_TRUE(fs::writeFile(dir / "ggml-base.bin", "m"));

  // A job that keeps running until the test lets it go, using base.
  std::atomic<bool> letGo = false;
  engine.script = [&](const Context& ctx, const engine::Queues& q) {
    while (!letGo && !ctx.canceled()) std::this_thread::sleep_for(5ms);
    // The job ends by an error, which is enough for the final event awaited below.
    q.errors->send(Error("stopped"));
  };
  auto job = app.StartTranscription(TranscribeJob{"/a.mp3", "", "base", false, false, ""}).value();
  // And a download of small that waits for the server's release.
  test_seam::SetCatalog(app, {models::Entry{"small", "small.bin", 4096, std::string(40, '0')}, *models::Find("tiny"),
                              *models::Find("base"), *models::Find("medium")});
  // Sends 1024 of the 4096 bytes and then holds, so small is still downloading when the loop
  // reaches it.
  server.serve("small.bin", std::string(4096, 's'), 1024);
  ASSERT_TRUE(app.DownloadModel("small"));

  // Each refusal has its own cause: nope is not in the catalogue, medium is but has no file, base
  // has a file that the job uses, and small is being fetched. Only tiny is installed and idle.
  struct Case {
    std::string name;
    std::string refusal;  // "" when the deletion goes ahead
  } cases[] = {
      {"nope", "unknown model: nope"},
      {"medium", "medium is not installed"},
      {"base", "base is in use by a running transcription"},
      {"small", "small is downloading — cancel the download first"},
      {"tiny", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = app.DeleteModel(c.name);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.refusal);
    }
  }
  EXPECT_FALSE(fs::exists(dir / "ggml-tiny.bin"));
  EXPECT_TRUE(fs::exists(dir / "ggml-base.bin"));
  EXPECT_FALSE(row("tiny").Installed);

  // Once the job is over its model may go.
  letGo = true;
  // Setting letGo only lets the script end; until the job's final event arrives, base may still
  // count as in use.
  ASSERT_TRUE(shell.waitUntil([&](const auto& evs) { return hasFinal(evs, "jobId", job); }));
  ASSERT_TRUE(app.DeleteModel("base"));
  EXPECT_FALSE(fs::exists(dir / "ggml-base.bin"));
}

// The resolver gets the MacOS folder as its own, and the model lies in the Resources/models folder
// beside it. The fixture's resolver has no such folder, so this test builds its own app.
TEST(ModelsBundled, AModelThatComesWithTheApplicationIsNotDeleted) {
  TempDir root, models;
  ASSERT_TRUE(fs::mkdirAll(root / "Resources/models", 0755));
  ASSERT_TRUE(fs::mkdirAll(root / "MacOS", 0755));
  ASSERT_TRUE(fs::writeFile(root / "Resources/models/ggml-tiny.bin", "m"));
  // Points the user's model folder at an empty one, so the only tiny to be found is the bundled
  // one.
  EnvGuard m("TRANSCRIBER_MODELS", models.path());
  ScriptedEngine engine;
  tools::Resolver resolver(root / "MacOS");
  media::FFmpeg ffmpeg{resolver};
  MemoryShell shell;
  App app(engine, resolver, ffmpeg);
  app.Startup(Context::background(), shell);
  auto r = app.DeleteModel("tiny");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "tiny comes with the application and cannot be deleted");
  EXPECT_TRUE(fs::exists(root / "Resources/models/ggml-tiny.bin"));
}

TEST_F(ModelsTest, ModelsPlacedOrRemovedByHandAreAnnounced) {
  // A partial download being written is no model and says nothing.
  ASSERT_TRUE(fs::writeFile(dir / "ggml-tiny.bin.part", std::string(1 << 20, 'p')));
  // That no event comes can only be shown by waiting a while for one.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(changes(), 0);

  ASSERT_TRUE(fs::writeFile(dir / "ggml-base.bin", std::string(1 << 20, 'm')));
  ASSERT_TRUE(waitChanges(1));
  EXPECT_TRUE(row("base").Installed);
  // The partial file taking its final name is a model arriving.
  ASSERT_EQ(std::rename((dir / "ggml-tiny.bin.part").c_str(), (dir / "ggml-tiny.bin").c_str()), 0);
  ASSERT_TRUE(waitChanges(2));
  ASSERT_EQ(::unlink((dir / "ggml-base.bin").c_str()), 0);
  ASSERT_TRUE(waitChanges(3));
  EXPECT_FALSE(row("base").Installed);
  for (const auto& e : shell.events()) {
    if (e.name == contract::event::ModelsChanged.name) {
      // The event names no model; what changed has to be read from the catalogue, as row does
      // above.
      EXPECT_EQ(e.payload, json::object());
    }
  }
}

}  // namespace
}  // namespace lq::backend::test

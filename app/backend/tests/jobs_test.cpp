#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>

#include "app/backend/app.hpp"
#include "app/backend/contract.hpp"
#include "app/backend/bindings.hpp"
#include "app/backend/test_seam.hpp"
#include "app/backend/tests/support.hpp"
#include "core/engine/whispercpp/whispercpp.hpp"
#include "platform/fs.hpp"
#include "platform/utf8.hpp"

namespace lq::backend::test {
namespace {

using testing::StartsWith;

bool hasFinal(const std::vector<Emitted>& evs, const std::string& id) { return test::hasFinal(evs, "jobId", id); }

// The real engine over fake tools, with TMPDIR pointed at a folder of the test's own
// so that every job's temporary folder can be seen to go.
class JobsTest : public testing::Test {
 protected:
  JobsTest()
      : tmpdirGuard("TMPDIR", mkdir(root / "tmp")),
        fake(mkdir(root / "tools")),
        media(mkdir(root / "media")),
        app(engine, resolver, ffmpeg) {
    app.Startup(Context::background(), shell);
  }
  void TearDown() override {
    test_seam::WaitIdle(app);
    EXPECT_EQ(app.runningJobs(), 0u);
    EXPECT_THAT(entriesWithPrefix(root / "tmp", "lumenquill-"), testing::IsEmpty());
  }
  static std::string mkdir(const std::string& p) {
    (void)fs::mkdirAll(p, 0755);
    return p;
  }

  std::string start(const std::string& file, bool timestamps = false, const std::string& model = "tiny") {
    TranscribeJob job;
    job.InputPath = file.empty() ? "" : media + "/" + file;
    job.ModelName = model;
    job.Timestamps = timestamps;
    return app.StartTranscription(job).value();
  }
  bool waitFinal(const std::string& id) {
    return shell.waitUntil([&](const auto& evs) { return hasFinal(evs, id); });
  }

  TempDir root;
  EnvGuard tmpdirGuard;
  FakeTools fake;
  std::string media;
  tools::Resolver resolver;
  media::FFmpeg ffmpeg{resolver};
  engine::whispercpp::WhisperCpp engine{resolver, ffmpeg};
  MemoryShell shell;
  App app;
};

TEST_F(JobsTest, TwoJobsRunAtOnceEachWithItsOwnIDAndEvents) {
  writeMedia(media, "a.mp3");
  writeMedia(media, "b.mp3");
  std::string a = start("a.mp3", true);
  std::string b = start("b.mp3", false);
  ASSERT_NE(a, b);
  ASSERT_TRUE(waitFinal(a));
  ASSERT_TRUE(waitFinal(b));
  test_seam::WaitIdle(app);

  EXPECT_EQ(checkJobEvents(shell, a), "transcribe:result");
  EXPECT_EQ(checkJobEvents(shell, b), "transcribe:result");
  EXPECT_NE(shell.eventsWith("jobId", a).front().thread, shell.eventsWith("jobId", b).front().thread);

  json ra = shell.eventsWith("jobId", a).back().payload;
  json rb = shell.eventsWith("jobId", b).back().payload;
  EXPECT_EQ(ra["textPath"], media + "/a.transcript.txt");
  EXPECT_EQ(ra["text"], "Hello world.\n");
  EXPECT_EQ(ra["srtPath"], media + "/a.transcript.srt");
  EXPECT_EQ(ra["segments"], json::parse(R"([{"startMs":0,"endMs":2000,"text":" Hello world."}])"));
  EXPECT_EQ(rb["textPath"], media + "/b.transcript.txt");
  EXPECT_FALSE(rb.contains("srtPath"));
  EXPECT_FALSE(rb.contains("vttPath"));
  EXPECT_FALSE(rb.contains("audioWav"));
  // Every progress report holds the fields the table lists; a printed segment line
  // carries its segment too, so the page can show the text as it comes.
  bool sawSegment = false;
  for (const auto& e : shell.events())
    if (e.name == contract::event::TranscribeProgress.name) {
      const bool segmentLine = e.payload["message"].get<std::string>().starts_with("[00:");
      EXPECT_EQ(e.payload.size(), std::size(contract::fields::TranscribeEvent) - (segmentLine ? 0 : 1)) << e.payload;
      if (segmentLine && e.payload["jobId"] == a) {
        EXPECT_EQ(e.payload["segment"], json::parse(R"({"startMs":0,"endMs":2000,"text":" Hello world."})"));
        sawSegment = true;
      }
    }
  EXPECT_TRUE(sawSegment);
}

// The queue's plan is asked through the binding, as the page asks it, and two files run
// side by side, each with the threads the plan gave it.
TEST_F(JobsTest, TheQueueRunsTwoFilesAtOnceEachOnItsShare) {
  test_seam::SetMachine(app, {.threads = 8, .availableMemory = 16ull << 30});
  std::map<std::string, shell::BoundMethod> ops;
  for (auto& b : Bindings(app)) ops.emplace(b.name, b.call);
  auto plan = ops.at("PlanQueue")(json::array({{{"modelName", "tiny"}, {"waiting", 2}, {"filesAtOnce", 0}}}));
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ((*plan)["threads"], json::array({4, 4}));
  EXPECT_EQ((*plan)["limit"], "files");
  auto bad = ops.at("PlanQueue")(json::array({{{"waiting", -1}}}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "PlanQueue: argument 1: waiting: must be from 0 to 1024");

  const std::string meet = mkdir(root / "meet");
  EnvGuard meetGuard("LQ_MEET", meet);
  std::vector<std::string> ids;
  for (const char* name : {"together-a.mp3", "together-b.mp3"}) {
    writeMedia(media, name);
    TranscribeJob job{.InputPath = media + "/" + name, .ModelName = "tiny"};
    job.Threads = (*plan)["threads"][ids.size()].get<std::int64_t>();
    ids.push_back(app.StartTranscription(job).value());
  }
  for (const auto& id : ids) {
    ASSERT_TRUE(waitFinal(id));
    EXPECT_EQ(checkJobEvents(shell, id), "transcribe:result");
  }
  const auto met = entriesWithPrefix(meet, "");
  ASSERT_EQ(met.size(), 2u);
  for (const auto& f : met) EXPECT_EQ(readAll(meet + "/" + f), "4\n");
}

// Each file holds its own copy of the model: the model file's size, times what the
// shape was measured to take, decides whether a second fits.
TEST_F(JobsTest, MemoryForOneModelRefusesASecondFile) {
  const std::string model = fake.models + "/ggml-base.bin";
  ASSERT_TRUE(fs::writeFile(model, ""));
  ASSERT_EQ(::truncate(model.c_str(), 200ll << 20), 0);  // sparse: 200 MB on paper
  QueueRequest ask{.ModelName = "base", .Waiting = 5};
  // A 512 MB reserve, then 2.0 x 200 MB a file.
  test_seam::SetMachine(app, {.threads = 8, .availableMemory = (512ull + 700) << 20});
  EXPECT_EQ(app.PlanQueue(ask).value(), (QueuePlan{{8}, "memory"}));
  ask.FilesAtOnce = 2;
  EXPECT_EQ(app.PlanQueue(ask).value(), (QueuePlan{{8}, "memory"}));
  test_seam::SetMachine(app, {.threads = 8, .availableMemory = (512ull + 900) << 20});
  EXPECT_EQ(app.PlanQueue(ask).value(), (QueuePlan{{4, 4}, "setting"}));
}

// A file whose name is not valid UTF-8, picked in the dialog, goes to the page and back
// through the bound operations and is probed and transcribed under its own name; the
// transcripts go beside it or into a chosen folder whose name is not text either.
TEST_F(JobsTest, ANameThatIsNotTextIsProbedAndTranscribedUnderItsOwnName) {
  const std::string dir = mkdir(media + "/dir\xFE");
  const std::string raw = writeMedia(dir, "bad\xFFname.mp3");
  const std::string shownDir = media + "/dir\uF7FE";
  std::map<std::string, shell::BoundMethod> ops;
  for (auto& b : Bindings(app)) ops.emplace(b.name, b.call);
  shell.dialog = [&](const OpenDialogOptions&) -> Result<std::vector<std::string>> { return std::vector{raw}; };
  auto picked = ops.at("PickMediaFiles")(json::array());
  ASSERT_TRUE(picked) << picked.error().message();
  EXPECT_EQ(*picked, json::array({shownDir + "/bad\uF7FFname.mp3"}));
  const json shown = (*picked)[0];

  auto info = ops.at("ProbeMedia")(json::array({shown}));
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(*info, (json{{"path", shown}, {"name", "bad\uF7FFname.mp3"}, {"sizeBytes", 16}, {"durationMs", 10000}, {"soundTracks", 1}}));

  mkdir(media + "/out\xFD");
  struct Case {
    std::string outputDir, shownFolder, folder;
  } cases[] = {
      {"", shownDir, dir},
      {media + "/out\uF7FD", media + "/out\uF7FD", media + "/out\xFD"},
  };
  for (const auto& c : cases) {
    auto id = ops.at("StartTranscription")(
        json::array({{{"inputPath", shown}, {"modelName", "tiny"}, {"timestamps", true}, {"outputDir", c.outputDir}}}));
    ASSERT_TRUE(id) << id.error().message();
    ASSERT_TRUE(waitFinal(*id));
    test_seam::WaitIdle(app);
    EXPECT_EQ(checkJobEvents(shell, *id), "transcribe:result");
    const json r = shell.eventsWith("jobId", *id).back().payload;
    // The transcript's own name has the byte replaced, as for any unsafe character.
    for (auto [key, ext] : {std::pair{"textPath", ".txt"}, {"srtPath", ".srt"}, {"jsonPath", ".json"}}) {
      ASSERT_TRUE(r.contains(key)) << key << " " << r.dump();
      EXPECT_EQ(r[key], c.shownFolder + "/bad_name.transcript" + ext);
      const std::string file = utf8::decodePath(r[key].get<std::string>());
      EXPECT_EQ(file, c.folder + "/bad_name.transcript" + ext);
      EXPECT_TRUE(fs::exists(file)) << file;
    }
    // The page's path reads the transcript back from that file.
    auto again = ops.at("ReopenResult")(json::array({r["textPath"]}));
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ((*again)["text"], "Hello world.\n");
  }
  for (const auto& e : shell.events()) EXPECT_TRUE(e.serialisable) << e.name;
}

TEST_F(JobsTest, AJobThatFailsAtOnceStillGetsAnIDThenAnError) {
  struct Case {
    std::string file;
    std::string model;
    std::string errorStart;
    std::string kind;  // "": the message says it best
  };
  const Case cases[] = {
      {"", "tiny", "could not read duration of", "unreadable"},
      {"missing.mp3", "tiny", "could not read duration of missing.mp3:\n", "unreadable"},
      {"c.mp3", "nope", "model not found: ggml-nope.bin", ""},
      {"fail.mp3", "tiny", "whisper failed: exit status 3", ""},
  };
  writeMedia(media, "c.mp3");
  writeMedia(media, "fail.mp3");
  // What the page would see if it asked about the registry the moment it hears of the end.
  std::mutex m;
  std::vector<std::size_t> runningAtFinal;
  shell.onEmit = [&](const std::string& name, const json&) {
    if (!isFinalJobEvent(name)) return;
    std::lock_guard lk(m);
    runningAtFinal.push_back(app.runningJobs());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + "/" + c.model);
    std::string id = start(c.file, false, c.model);
    EXPECT_EQ(id.size(), 36u);
    ASSERT_TRUE(waitFinal(id));
    test_seam::WaitIdle(app);
    EXPECT_EQ(checkJobEvents(shell, id), "transcribe:error");
    json p = shell.eventsWith("jobId", id).back().payload;
    EXPECT_EQ(p.size(), c.kind.empty() ? 2u : 3u);
    EXPECT_THAT(p.value("error", ""), StartsWith(c.errorStart));
    EXPECT_EQ(p.value("kind", ""), c.kind);
  }
  std::lock_guard lk(m);
  EXPECT_EQ(runningAtFinal, std::vector<std::size_t>(std::size(cases), 0));
}

TEST_F(JobsTest, CancelEndsWithCanceledAndRepeatsOrUnknownIDsDoNothing) {
  writeMedia(media, "slow.mp3");
  std::string id = start("slow.mp3");
  // The fake tool prints its one segment and then waits: the job is in the tool.
  ASSERT_TRUE(shell.waitUntil([&](const auto& evs) {
    for (const auto& e : evs)
      if (e.payload.value("message", "").find("Hello world.") != std::string::npos) return true;
    return false;
  }));
  EXPECT_EQ(app.runningJobs(), 1u);
  app.CancelTranscription(id);
  ASSERT_TRUE(waitFinal(id));
  test_seam::WaitIdle(app);
  EXPECT_EQ(checkJobEvents(shell, id), "transcribe:canceled");
  EXPECT_EQ(shell.eventsWith("jobId", id).back().payload, (json{{"jobId", id}}));

  const std::size_t before = shell.events().size();
  app.CancelTranscription(id);
  app.CancelTranscription("00000000-0000-4000-8000-000000000000");
  app.CancelTranscription("");
  test_seam::WaitIdle(app);
  EXPECT_EQ(shell.events().size(), before);
}

TEST_F(JobsTest, CancelAfterTheResultChangesNothing) {
  writeMedia(media, "d.mp3");
  std::string id = start("d.mp3");
  ASSERT_TRUE(waitFinal(id));
  test_seam::WaitIdle(app);
  const std::size_t before = shell.events().size();
  app.CancelTranscription(id);
  EXPECT_EQ(shell.events().size(), before);
  EXPECT_EQ(checkJobEvents(shell, id), "transcribe:result");
}

// Many more tool lines than the event queue holds: the job still ends with its result
// and the engine gets to remove its temporary folder (checked in TearDown).
TEST_F(JobsTest, BusyToolOutputStillEndsWithOneResult) {
  writeMedia(media, "many.mp3");
  std::string id = start("many.mp3");
  ASSERT_TRUE(waitFinal(id));
  test_seam::WaitIdle(app);
  EXPECT_EQ(checkJobEvents(shell, id), "transcribe:result");
}

// The precise queue situations, with an engine whose every step the test decides.
class ScriptedJobsTest : public testing::Test {
 protected:
  ScriptedJobsTest() : app(engine, resolver, ffmpeg) { app.Startup(Context::background(), shell); }
  void TearDown() override {
    EXPECT_TRUE(engine.waitFinished(engine.calls(), 10s)) << "the engine was left blocked on a queue";
    test_seam::WaitIdle(app);
    EXPECT_EQ(app.runningJobs(), 0u);
  }
  std::string runToEnd() {
    std::string id = app.StartTranscription(TranscribeJob{"/in.mp3"}).value();
    EXPECT_TRUE(shell.waitUntil([&](const auto& evs) { return hasFinal(evs, id); }));
    EXPECT_TRUE(engine.waitFinished(engine.calls(), 10s));
    test_seam::WaitIdle(app);
    return id;
  }

  ScriptedEngine engine;
  tools::Resolver resolver;
  media::FFmpeg ffmpeg{resolver};
  MemoryShell shell;
  App app;
};

TEST_F(ScriptedJobsTest, EachOutcomeGivesExactlyOneMatchingFinalEvent) {
  using Q = engine::Queues;
  struct Case {
    const char* what;
    ScriptedEngine::Script script;
    std::string final;
    std::string error;
  };
  const Case cases[] = {
      {"result, then all closed",
       [](const Context&, const Q& q) {
         q.results->send(engine::Result{"t", "/t.txt"});
       },
       "transcribe:result"},
      {"error, then all closed", [](const Context&, const Q& q) { q.errors->send(Error("no such file")); },
       "transcribe:error", "no such file"},
      {"closed without an outcome", [](const Context&, const Q&) {}, "transcribe:error",
       "transcription ended without a result"},
      {"result, then a report that must be dropped",
       [](const Context&, const Q& q) {
         q.events->send({"probing", "Reading media info...", 0.02});
         q.results->send(engine::Result{"t", "/t.txt"});
         q.events->send({"done", "Done", 1.0});
       },
       "transcribe:result"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine.script = c.script;
    std::string id = runToEnd();
    EXPECT_EQ(checkJobEvents(shell, id), c.final);
    if (!c.error.empty()) {
      EXPECT_EQ(shell.eventsWith("jobId", id).back().payload.value("error", ""), c.error);
    }
  }
}

TEST_F(ScriptedJobsTest, EventsAreRelayedInQueueOrder) {
  engine.script = [](const Context&, const engine::Queues& q) {
    for (int i = 0; i < 120; ++i) q.events->send({"transcribing", "line " + std::to_string(i), i / 200.0});
    q.results->send(engine::Result{});
  };
  std::string id = runToEnd();
  auto evs = shell.eventsWith("jobId", id);
  ASSERT_EQ(checkJobEvents(shell, id), "transcribe:result");
  // The 120 reports were all queued before the result, but the outcome may overtake the
  // last of them; the ones relayed are a prefix in order.
  ASSERT_GE(evs.size(), 2u);
  for (std::size_t i = 0; i + 1 < evs.size(); ++i) {
    EXPECT_EQ(evs[i].payload["message"], "line " + std::to_string(i));
    EXPECT_EQ(evs[i].payload["stage"], "transcribing");
  }
}

TEST_F(ScriptedJobsTest, FullEventQueueWhenTheResultArrives) {
  // Both queues are full before the worker even starts; the engine's last report then
  // waits for room, which only a worker that keeps draining gives it.
  engine.prefill = [](const Context&, const engine::Queues& q) {
    for (std::size_t i = 0; i < engine::kEventQueueCapacity; ++i) q.events->send({"transcribing", "x", 0.5});
    q.results->send(engine::Result{"text", "/t.txt"});
  };
  // More reports than the worker can have taken before it meets the result.
  engine.script = [](const Context&, const engine::Queues& q) {
    for (int i = 0; i < 5; ++i) q.events->send({"transcribing", "late", 0.9});
    q.events->send({"done", "Done", 1.0});
  };
  std::string id = runToEnd();
  EXPECT_EQ(checkJobEvents(shell, id), "transcribe:result");
  auto evs = shell.eventsWith("jobId", id);
  EXPECT_LE(evs.size(), engine::kEventQueueCapacity + 1);
  for (const auto& e : evs) EXPECT_NE(e.payload.value("stage", ""), "done");
}

TEST_F(ScriptedJobsTest, CancelWinsOverTheFailureMessageButNotOverSuccess) {
  auto waitCancel = [](const Context& ctx) {
    while (!ctx.canceled()) std::this_thread::sleep_for(1ms);
  };
  struct Case {
    ScriptedEngine::Script script;
    std::string final;
  };
  const Case cases[] = {
      {[&](const Context& ctx, const engine::Queues& q) {
         waitCancel(ctx);
         q.errors->send(Error("exit status 1"));  // says nothing of the cancel
       },
       "transcribe:canceled"},
      {[&](const Context& ctx, const engine::Queues& q) {
         waitCancel(ctx);
         q.results->send(engine::Result{"made it anyway"});
       },
       "transcribe:result"},
  };
  for (const auto& c : cases) {
    engine.script = c.script;
    std::string id = app.StartTranscription(TranscribeJob{"/in.mp3"}).value();
    EXPECT_EQ(app.runningJobs(), 1u);
    app.CancelTranscription(id);
    ASSERT_TRUE(shell.waitUntil([&](const auto& evs) { return hasFinal(evs, id); }));
    ASSERT_TRUE(engine.waitFinished(engine.calls(), 10s));
    test_seam::WaitIdle(app);
    EXPECT_EQ(checkJobEvents(shell, id), c.final);
  }
}

TEST_F(ScriptedJobsTest, TheRequestReachesTheEngineFieldByField) {
  engine.script = [](const Context&, const engine::Queues& q) { q.results->send(engine::Result{}); };
  TempDir out;  // a chosen folder must be there
  ASSERT_TRUE(app.StartTranscription(TranscribeJob{"/in.mp3", " de ", "base", true, true, out.path()}));
  test_seam::WaitIdle(app);
  ASSERT_TRUE(engine.lastJob().has_value());
  const engine::Job j = *engine.lastJob();
  EXPECT_EQ(j.InputPath, "/in.mp3");
  EXPECT_EQ(j.Language, " de ");
  EXPECT_EQ(j.ModelName, "base");
  EXPECT_TRUE(j.Translate);
  EXPECT_TRUE(j.Timestamps);
  EXPECT_EQ(j.OutputDir, out.path());
}

}  // namespace
}  // namespace lq::backend::test

namespace lq::backend::test {
namespace {

// Quitting mid-job with the real engine over fake tools: the tool processes end and the
// temporary folders go (the fixture checks them) before Shutdown returns.
TEST_F(JobsTest, ShutdownEndsTheToolsAndRemovesTheTemporaryFolders) {
  writeMedia(media, "slow.mp3");
  std::string a = start("slow.mp3"), b = start("slow.mp3");
  ASSERT_TRUE(shell.waitUntil([&](const auto& evs) {
    int inTool = 0;
    for (const auto& e : evs)
      if (e.payload.value("message", "").find("Hello world.") != std::string::npos) ++inTool;
    return inTool == 2;
  }));
  EXPECT_EQ(app.RunningSummary(), "2 transcriptions are in progress");
  ASSERT_TRUE(app.Shutdown(10s));
  EXPECT_EQ(checkJobEvents(shell, a), "transcribe:canceled");
  EXPECT_EQ(checkJobEvents(shell, b), "transcribe:canceled");
  EXPECT_THAT(entriesWithPrefix(root / "tmp", "lumenquill-"), testing::IsEmpty());
}

}  // namespace
}  // namespace lq::backend::test

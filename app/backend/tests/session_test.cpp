/*
 * Exercises the session store and the decoding of its records without an App around them. Most
 * tests save through one SessionFile, or lay a file down by hand, and then read it with a fresh
 * one, so what they compare has been through the disk. A file that can't be used gives an empty
 * Session and a reason in problem(), never a partly restored one. Saves go through a ".part" file
 * beside the real one, and several tests block or watch that name to show that the old content
 * survives until the new one is complete.
 */
#include "app/backend/session.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/fs.hpp"
#include "tests/common.hpp"

namespace lq::backend {
namespace {

using nlohmann::json;
using lq::test::EnvGuard;
using lq::test::TempDir;

// Builds a finished job with all its paths under dir but creates none of the files; a test that
// needs the transcript to exist must write it.
SessionJob doneJob(const std::string& dir) {
  SessionJob j;
  j.Path = dir + "/talk.mp3";
  j.Name = "talk.mp3";
  // Both this size and FinishedAt are too large for 32 bits (the limit is about 4.29 billion), so
  // a narrowed field would fail the round trip.
  j.SizeBytes = 5'000'000'000;
  j.DurationMs = 61'000;
  j.Status = "done";
  j.ModelName = "base";
  j.Language = "de";
  j.Timestamps = true;
  j.MaxLineChars = 42;
  j.SkipSilence = true;
  j.QuickDecoding = true;
  j.TextPath = dir + "/talk.transcript.txt";
  j.JsonPath = dir + "/talk.transcript.json";
  j.SrtPath = dir + "/talk.transcript.srt";
  j.VttPath = dir + "/talk.transcript.vtt";
  j.ElapsedMs = 1234;
  j.FinishedAt = 1'797'000'000'000;
  return j;
}

TEST(SessionFile, MissingFileIsAFirstStart) {
  TempDir t;
  // Not even the folder exists yet, and that too counts as a first start with no problem to
  // report.
  SessionFile f(t / "Lumenquill/session.json");
  EXPECT_EQ(f.problem(), "");
  EXPECT_EQ(f.get(), Session{});
  EXPECT_FALSE(fs::exists(t / "Lumenquill"));  // reading writes nothing
}

TEST(SessionFile, UnreadableOrMalformedGivesDefaultsAndSaysWhy) {
  // why is only the end of the message; the loop puts the fixed start and the file's path in front
  // of it.
  struct Case {
    const char* name;
    std::string content;
    std::string why;
  } cases[] = {
      {"not JSON", "{\"version\":1,", "not valid JSON"},
      {"empty file", "", "not valid JSON"},
      {"not an object", "[1]", "expected an object"},
      {"no version", R"({"jobs":[]})", "unknown version"},
      {"a later version", R"({"version":2})", "unknown version"},
      {"settings of the wrong type", R"({"version":1,"settings":{"translate":"yes"}})",
       "settings: translate: expected a boolean"},
      {"a job of the wrong type", R"({"version":1,"jobs":[{"path":"/a.mp3"},{"path":"/b.mp3","sizeBytes":"9"}]})",
       "jobs: [1].sizeBytes: expected an integer"},
      {"a finished job without its transcript", R"({"version":1,"jobs":[{"path":"/a.mp3","status":"done"}]})",
       "jobs: [0].result.textPath: a finished item needs its transcript"},
      {"an unknown status", R"({"version":1,"jobs":[{"path":"/a.mp3","status":"paused"}]})",
       "jobs: [0].status: unknown status paused"},
  };
  for (const auto& c : cases) {
    TempDir t;
    ASSERT_TRUE(fs::writeFile(t / "session.json", c.content));
    SessionFile f(t / "session.json");
    EXPECT_EQ(f.problem(), "session not restored: " + (t / "session.json") + ": " + c.why) << c.name;
    // One bad record drops everything: in the case with the wrong sizeBytes the first job, /a.mp3,
    // is valid and is still not restored.
    EXPECT_EQ(f.get(), Session{}) << c.name;
    // The fallback "?" equals none of the contents, so a file that vanished fails here as well.
    EXPECT_EQ(fs::readFile(t / "session.json").value_or("?"), c.content) << c.name << ": left as it was";
  }

  TempDir t;
  // A folder under the file's name fails at the read, before any parsing, so the message has
  // "read" ahead of the path.
  ASSERT_TRUE(fs::mkdirAll(t / "session.json", 0755));
  SessionFile folder(t / "session.json");
  EXPECT_EQ(folder.problem(), "session not restored: read " + (t / "session.json") + ": is a directory");
  EXPECT_EQ(folder.get(), Session{});
}

// What is not a small regular file is refused at once, and the next save replaces the
// name itself, never what a link points to.
TEST(SessionFile, AFifoAHugeFileOrLinksGiveDefaultsAndTouchNothingElse) {
  TempDir t;
  const std::string file = t / "session.json";
  const std::string outside = t / "outside.json";
  const std::string original = R"({"version":1,"settings":{"preset":"fast"}})";
  struct Case {
    const char* name;
    // An ASSERT inside one of these lambdas leaves only the lambda; the test body goes on after
    // it.
    std::function<void()> arrange;
    std::string why;  // empty: read through the link as the file
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "read " + file + ": not a regular file"},
      {"100 MB",
       [&] {
         ASSERT_TRUE(fs::writeFile(file, ""));
         // Growing the file with truncate gives it a length of 104,857,600 bytes without writing
         // them, which is enough to pass the 16 MiB limit.
         ASSERT_EQ(::truncate(file.c_str(), 100 << 20), 0);
       },
       "read " + file + ": larger than 16 MiB"},
      {"session.json a link", [&] { ASSERT_EQ(::symlink(outside.c_str(), file.c_str()), 0); }, ""},
      {"session.json.part a link", [&] { ASSERT_EQ(::symlink(outside.c_str(), (file + ".part").c_str()), 0); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case leaves something under these names, and mkfifo and symlink fail on a name that is
    // taken, so both are cleared first.
    fs::removeAll(file);
    fs::removeAll(file + ".part");
    ASSERT_TRUE(fs::writeFile(outside, original));
    c.arrange();
    SessionFile f(file);
    if (!c.why.empty()) {
      EXPECT_EQ(f.problem(), "session not restored: " + c.why);
      EXPECT_EQ(f.get(), Session{});
    }
    auto saved = f.saveSettings(SessionSettings{.Preset = "accurate"});
    // The new content is written to ".part" first, so a link under that name stops the save before
    // session.json is touched.
    if (std::string(c.name) == "session.json.part a link") {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().message(), "open " + file + ".part: is a symbolic link");
    } else {
      EXPECT_TRUE(saved) << saved.error().message();
      struct stat st{};
      // lstat looks at the name itself. stat would follow a link and report a regular file even if
      // the link were still there.
      ASSERT_EQ(::lstat(file.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));  // the link or FIFO was replaced, not written through
    }
    // Checked in all cases, after refused saves as well as successful ones: the file a link points
    // to keeps its bytes.
    EXPECT_EQ(fs::readFile(outside).value_or("?"), original);
  }
}

TEST(SessionFile, SavesAndRestores) {
  TempDir t;
  const std::string file = t / "cfg/Lumenquill/session.json";
  SessionJob done = doneJob(t.path()), fresh{.Path = t / "new é.wav", .Name = "new é.wav", .Status = "new"};
  // The transcript has to exist, or done would come back marked as missing and the comparison of
  // the jobs below would fail.
  ASSERT_TRUE(fs::writeFile(done.TextPath, " Hello world.\n"));
  {
    // The block ends this SessionFile before the next one is built, so nothing can carry over in
    // memory.
    SessionFile f(file);
    // SkipSilence is set to the opposite of its default, so a lost field can't pass by falling
    // back to it.
    SessionSettings s{.Preset = "fast", .Language = "fr", .Translate = true, .Subtitles = false, .MaxLineChars = 42,
                      .SkipSilence = !kSkipSilenceDefault, .UiLanguage = "pt-BR",
                      .Decoding = "quick", .FilesAtOnce = 3};
    ASSERT_TRUE(f.saveSettings(s));
    // A separate save from the one for the settings, and both must be found afterwards: saving the
    // jobs may not drop the settings.
    ASSERT_TRUE(f.saveJobs({done, fresh}));
  }
  EXPECT_FALSE(fs::exists(file + ".part"));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask leaves the permission bits, and 0600 means that only the owner can read or write the
  // file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  SessionFile again(file);
  EXPECT_EQ(again.problem(), "");
  Session s = again.get();
  ASSERT_TRUE(s.Settings);
  EXPECT_EQ(s.Settings->Preset, "fast");
  EXPECT_EQ(s.Settings->MaxLineChars, 42);
  EXPECT_EQ(s.Settings->SkipSilence, !kSkipSilenceDefault);
  EXPECT_EQ(s.Settings->UiLanguage, "pt-BR");
  EXPECT_EQ(s.Settings->Decoding, "quick");
  EXPECT_EQ(s.Settings->FilesAtOnce, 3);
  EXPECT_FALSE(s.Settings->Subtitles);
  EXPECT_EQ(s.Jobs, (std::vector<SessionJob>{done, fresh}));

  // A finished item whose transcript is gone says so; the rest of it is kept.
  ASSERT_EQ(::unlink(done.TextPath.c_str()), 0);
  // Asked of the same object as before, so get() looks for the transcripts anew at each call.
  s = again.get();
  EXPECT_TRUE(s.Jobs[0].Missing);
  // A new item has no transcript to lose, so it is never marked as missing.
  EXPECT_FALSE(s.Jobs[1].Missing);
  EXPECT_EQ(json(s.Jobs[0])["gone"], "The transcript is no longer there: " + done.TextPath);
}

TEST(SessionFile, OutcomesSurviveARestartAndWhatRanComesBackInterrupted) {
  TempDir t;
  const std::string file = t / "Lumenquill/session.json";
  SessionJob failed{.Path = t / "v.mp4", .Name = "v.mp4", .Status = "failed"};
  failed.Error = "v.mp4 has no sound track";
  failed.Kind = "no_sound";
  // A failure with a message but no kind, to check further down that an empty kind is left out of
  // the JSON.
  SessionJob plain{.Path = t / "w.mp3", .Name = "w.mp3", .Status = "failed"};
  plain.Error = "whisper failed: exit status 3";
  SessionJob running{.Path = t / "r.mp3", .Name = "r.mp3", .Status = "running"};
  SessionJob later{.Path = t / "l.mp3", .Name = "l.mp3", .Status = "new"};
  {
    SessionFile f(file);
    ASSERT_TRUE(f.saveJobs({failed, plain, running, later}));
    // Quitting: the cancel that follows must not undo what was saved.
    f.freeze();
    SessionJob canceled = running;
    canceled.Status = "new";
    ASSERT_TRUE(f.saveJobs({canceled}));
  }
  Session s = SessionFile(file).get();
  // Only the running job changes on the way back, to "interrupted"; the failed ones and the one
  // still waiting keep their status.
  SessionJob interrupted = running;
  interrupted.Status = "interrupted";
  EXPECT_EQ(s.Jobs, (std::vector<SessionJob>{failed, plain, interrupted, later}));
  // A failed item carries its error and kind but no settings or result, while a size and duration
  // of 0 are still written.
  EXPECT_EQ(json(s.Jobs[0]), (json{{"path", t / "v.mp4"},
                                   {"name", "v.mp4"},
                                   {"sizeBytes", 0},
                                   {"durationMs", 0},
                                   {"status", "failed"},
                                   {"error", "v.mp4 has no sound track"},
                                   {"kind", "no_sound"}}));
  EXPECT_FALSE(json(s.Jobs[1]).contains("kind"));
  EXPECT_EQ(json(s.Jobs[2])["status"], "interrupted");
}

TEST(SessionFile, AFailedWriteKeepsTheOldFile) {
  TempDir t;
  const std::string file = t / "session.json";
  SessionFile f(file);
  ASSERT_TRUE(f.saveSettings({.Preset = "fast"}));
  const std::string before = fs::readFile(file).value();
  // A folder can't be opened for writing, so the save fails at its first step and session.json is
  // never reached.
  ASSERT_TRUE(fs::mkdirAll(file + ".part", 0755));  // the temporary name is taken
  auto st = f.saveSettings({.Preset = "accurate"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "open " + file + ".part: is a directory");
  EXPECT_EQ(fs::readFile(file).value(), before);
}

TEST(SessionFile, ReadersNeverSeeAHalfWrittenFile) {
  TempDir t;
  const std::string file = t / "session.json";
  SessionFile f(file);
  std::vector<SessionJob> many(400, doneJob(t.path()));
  // The first save must come before the reader starts: a missing file is no problem but has 0
  // jobs, which would count as bad.
  ASSERT_TRUE(f.saveJobs(many));
  std::atomic<bool> stop = false;
  std::atomic<int> reads = 0, bad = 0;
  std::jthread reader([&] {
    while (!stop) {
      SessionFile r(file);
      ++reads;
      // many.size() can be read here while the other thread runs, because that thread changes a
      // field of the first job and never the number of jobs.
      if (!r.problem().empty() || r.get().Jobs.size() != many.size()) ++bad;
    }
  });
  for (int i = 0; i < 40; ++i) {
    many[0].ElapsedMs = i;
    ASSERT_TRUE(f.saveJobs(many));
  }
  // The reader ends only when it sees this flag, so it has to be set before the join.
  stop = true;
  reader.join();
  // Without at least one read, a count of 0 bad ones would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(bad.load(), 0);
}

TEST(SessionRecords, DecodingFromThePage) {
  // The first item has an unknown key, which is ignored, and no status, which is read as "new". In
  // the second, a null maxLineChars counts as not given.
  auto jobs = decodeSessionJobs(json::parse(R"([
      {"path":"/a.mp3","name":"a.mp3","sizeBytes":10,"durationMs":20,"unknown":1},
      {"path":"/b.mp3","status":"done","settings":{"modelName":"base","maxLineChars":null},
       "result":{"textPath":"/b.transcript.txt","durationMs":5,"finishedAt":7}}])"));
  ASSERT_TRUE(jobs) << jobs.error().message();
  ASSERT_EQ(jobs->size(), 2u);
  EXPECT_EQ((*jobs)[0].Status, "new");
  EXPECT_EQ((*jobs)[0].SizeBytes, 10);
  EXPECT_EQ((*jobs)[1].ModelName, "base");
  // outputs() lists only the paths that are set, here the text file alone.
  EXPECT_EQ((*jobs)[1].outputs(), std::vector<std::string>{"/b.transcript.txt"});
  // A new item carries nothing of a run.
  EXPECT_EQ(json((*jobs)[0]), (json{{"path", "/a.mp3"}, {"name", "a.mp3"}, {"sizeBytes", 10}, {"durationMs", 20},
                                   {"status", "new"}}));

  // The done item with finishedAt 1.5 has no textPath either, yet the wrong type is what gets
  // reported, so types are checked ahead of the rule that a finished item needs its transcript.
  struct Case {
    json in;
    std::string error;
  } bad[] = {
      {json::object(), "expected an array"},
      {json::array({5}), "[0]: expected an object"},
      {json::array({{{"name", "x"}}}), "[0].path: empty"},
      {json::array({{{"path", "/a"}, {"status", "done"}, {"settings", 3}}}), "[0].settings: expected an object"},
      {json::array({{{"path", "/a"}, {"status", "done"}, {"result", {{"finishedAt", 1.5}}}}}),
       "[0].result.finishedAt: expected an integer"},
      {json::array({{{"path", "/a"}, {"status", "failed"}, {"kind", 3}}}), "[0].kind: expected a string"},
      {json::array({{{"path", "/a"}, {"status", "queued"}}}), "[0].status: unknown status queued"},
  };
  for (const auto& c : bad) {
    auto r = decodeSessionJobs(c.in);
    ASSERT_FALSE(r) << c.in.dump();
    EXPECT_EQ(r.error().message(), c.error);
  }

  // These messages start at the field's own name; the "settings: " seen in the file's messages is
  // put in front by the reader of the file.
  const std::pair<json, std::string> badSettings[] = {
      {json{{"maxLineChars", -1}}, "maxLineChars: must not be negative"},
      {json{{"decoding", "greedy"}}, "decoding: unknown decoding greedy"},
      {json{{"filesAtOnce", -2}}, "filesAtOnce: must not be negative"},
  };
  for (const auto& [in, error] : badSettings) {
    auto settings = decodeSessionSettings(in);
    ASSERT_FALSE(settings) << in.dump();
    EXPECT_EQ(settings.error().message(), error);
  }
  // Every setting is optional: an empty object is valid and gives the defaults.
  EXPECT_EQ(decodeSessionSettings(json::object()).value(), SessionSettings{});
}

TEST(SessionRecords, FileBesideTheModels) {
  TempDir t;
  // The guard has to live until the path has been asked for, since the result is built from this
  // variable.
  EnvGuard xdg("XDG_CONFIG_HOME", t.path());
  EXPECT_EQ(sessionFilePath().value(), t / "Lumenquill/session.json");
}

}  // namespace
}  // namespace lq::backend

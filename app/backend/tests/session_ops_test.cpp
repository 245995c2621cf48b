/*
 * Drives App through whole runs against a scripted engine and an in-memory shell, and checks what
 * outlives a run and which paths the app will play, read or open. A test starts the app, offers or
 * transcribes files and saves settings or the list. A restart is played by building a second App
 * on the same configuration folder, so what it knows of the list must have come from session.json
 * there. Refusals are compared by their full message, so a change of wording in the backend shows
 * up here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/backend/app.hpp"
#include "app/backend/bindings.hpp"
#include "app/backend/session.hpp"
#include "app/backend/test_seam.hpp"
#include "app/backend/tests/support.hpp"
#include "core/output/output.hpp"
#include "platform/fs.hpp"

namespace lq::backend::test {
namespace {

// A service whose configuration folder is the test's own, and whose engine "writes"
// the transcript files named by the job's input.
class SessionOpsTest : public testing::Test {
 protected:
  // Members are built in the order they are declared, so tmp has to stay first: the guards, bin
  // and the fake tools take their paths from it. PATH is pointed at the test's own bin folder,
  // which is why a test can add or remove xdg-open there. app is declared last and so is destroyed
  // first, while the engine, the shell and the environment are still in place.
  SessionOpsTest()
      : cfg("XDG_CONFIG_HOME", tmp / "cfg"), bin(tmp / "bin"), path("PATH", tmp / "bin"), fake(tmp.path()),
        app(engine, resolver, ffmpeg) {
    (void)fs::mkdirAll(bin, 0755);
    // The lambda captures nothing and takes its input path from the static lastInput, not from the
    // queues. Both files are written before the result is sent, so whoever receives the result
    // finds them on disk. For an input "/t/a.mp3" they are "/t/a.transcript.txt" and
    // "/t/a.transcript.json".
    engine.script = [](const Context&, const engine::Queues& q) {
      std::string base = output::TranscriptBase(path::dir(lastInput), lastInput);
      (void)fs::writeFile(base + ".txt", " Hello world.\n");
      (void)fs::writeFile(base + ".json", R"({"transcription":[{"offsets":{"from":0,"to":2000},"text":" Hello world."}]})");
      q.results->send(engine::Result{.Text = " Hello world.\n", .TextPath = base + ".txt", .JsonPath = base + ".json"});
    };
  }
  // Runs while the members still exist. It covers the fixture's app alone, so a test that builds a
  // second App must call WaitIdle on that one itself.
  void TearDown() override { test_seam::WaitIdle(app); }

  // Kept out of the constructor so that a test can put a session.json in place before the app
  // starts.
  void start() { app.Startup(Context::background(), shell); }

  // Runs one job to its result and returns the transcript's path.
  std::string transcribe(const std::string& input) {
    // Must be set before the job starts, because the engine script reads it when the job runs.
    // There is one slot, so jobs cannot overlap.
    lastInput = input;
    std::string id = app.StartTranscription(TranscribeJob{.InputPath = input, .ModelName = "base"}).value();
    // Matching on the job's id keeps the final event of an earlier job from ending the wait. It is
    // an EXPECT because the fatal ASSERT macros return without a value and do not compile in a
    // function that returns a string.
    EXPECT_TRUE(shell.waitUntil([&](const auto& evs) { return hasFinal(evs, "jobId", id); }));
    return output::TranscriptBase(path::dir(input), input) + ".txt";
  }

  // Builds a finished item in the form the page sends. The JSON path is the text path with its
  // last four characters cut off and ".json" added, so "/t/a.transcript.txt" gives
  // "/t/a.transcript.json". The cut does not check for ".txt": "/etc/passwd" gives "/etc/pa.json".
  json doneItem(const std::string& input, const std::string& textPath) {
    return json{{"path", input},
                {"name", path::base(input)},
                {"status", "done"},
                {"settings", {{"modelName", "base"}}},
                {"result", {{"textPath", textPath}, {"jsonPath", textPath.substr(0, textPath.size() - 4) + ".json"},
                            {"durationMs", 5}, {"finishedAt", 7}}}};
  }

  static inline std::string lastInput;
  TempDir tmp;
  EnvGuard cfg;
  std::string bin;
  EnvGuard path;
  FakeTools fake;
  ScriptedEngine engine;
  tools::Resolver resolver;
  media::FFmpeg ffmpeg{resolver};
  MemoryShell shell;
  App app;
};

TEST_F(SessionOpsTest, SettingsAndListSurviveARestart) {
  start();
  EXPECT_EQ(app.LoadSession().value(), (json{{"settings", nullptr}, {"jobs", json::array()}}));
  EXPECT_TRUE(shell.logs().empty());  // a first start is not a problem

  const std::string input = tmp / "talk é.mp3";
  // SaveJobs refuses an input the user did not hand over, so both paths are offered before the
  // list is saved. The test itself creates neither file.
  app.OfferFiles({input, tmp / "next.wav"});
  const std::string text = transcribe(input);
  ASSERT_TRUE(app.SaveSettings(json{{"preset", "fast"}, {"language", "de"}, {"maxLineChars", 42}}));
  // The first item passes because its transcript came from the job just run. The second has no
  // settings or result, which a new item does not need.
  ASSERT_TRUE(app.SaveJobs(json::array({doneItem(input, text), {{"path", tmp / "next.wav"}, {"status", "new"}}})));
  EXPECT_TRUE(fs::exists(tmp / "cfg/Lumenquill/session.json"));

  MemoryShell shell2;
  // The first App is still alive here, so nothing may depend on its shutdown: the saves above must
  // already be on disk.
  App again(engine, resolver, ffmpeg);
  again.Startup(Context::background(), shell2);
  json s = again.LoadSession().value();
  EXPECT_EQ(s["settings"]["preset"], "fast");
  EXPECT_EQ(s["settings"]["maxLineChars"], 42);
  ASSERT_EQ(s["jobs"].size(), 2u);
  EXPECT_EQ(s["jobs"][0]["result"]["textPath"], text);
  EXPECT_FALSE(s["jobs"][0].contains("gone"));
  EXPECT_EQ(s["jobs"][1]["status"], "new");
  // The restored files can play again; nothing else can.
  for (const std::string& p : {input, std::string(tmp / "next.wav")}) {
    auto h = again.MediaHandle(p);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(again.MediaFile(*h), p);
  }
  // Being readable as a transcript does not make a file playable; the two permissions are kept
  // apart.
  EXPECT_FALSE(again.MediaHandle(text));

  // The restored item reopens from its own files, in the new run too.
  auto r = again.ReopenResult(text);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Text, " Hello world.\n");
  // The segment comes from the JSON file, the text from the .txt file. The offsets 0 and 2000 and
  // the leading space come back unchanged.
  EXPECT_EQ(r->Segments, (std::vector<output::Segment>{{0, 2000, " Hello world."}}));

  std::filesystem::remove(text);
  auto gone = again.ReopenResult(text);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "The transcript is no longer there: " + text);
  // The same App reported no "gone" for this item before the file was removed, so the check is
  // made at each load and not remembered from startup.
  EXPECT_EQ(again.LoadSession().value()["jobs"][0]["gone"], "The transcript is no longer there: " + text);
  test_seam::WaitIdle(again);
}

// The list keeps a name that is not text as the page was given it, across a restart,
// and each of its paths still names the file.
TEST_F(SessionOpsTest, ANameThatIsNotTextSurvivesARestart) {
  start();
  // The byte 0xFF can't occur in UTF-8, so this name can't stand in JSON as it is; the page gets
  // U+F7FF in its place. The hex escape ends at the "n" because that is no hex digit: a name going
  // on with a to f would be read as part of the escape.
  const std::string input = tmp / "bad\xFFname.mp3";
  const std::string shown = tmp / "bad\uF7FFname.mp3";
  ASSERT_TRUE(fs::writeFile(input, "x"));
  app.OfferFiles({input});
  const std::string text = transcribe(input);
  std::map<std::string, shell::BoundMethod> ops;
  // The calls go through the bound methods because that is where the page's form of a name is
  // turned into the file's own and back. OfferFiles and StartTranscription, called directly on the
  // app, take the raw bytes.
  for (auto& b : Bindings(app)) ops.emplace(b.name, b.call);
  const std::string shownText = tmp / "bad_name.transcript.txt";  // as the engine names it
  // back() is the job's final event only as long as nothing is sent after it.
  ASSERT_EQ(shell.events().back().payload["textPath"], shownText);
  // A bound method takes its arguments as one array, so the list of jobs is wrapped in a second
  // one.
  auto saved = ops.at("SaveJobs")(json::array({json::array({doneItem(shown, shownText)})}));
  ASSERT_TRUE(saved) << saved.error().message();
  // The file on disk is valid JSON and holds the names in the same form.
  auto file = fs::readFile(tmp / "cfg/Lumenquill/session.json");
  ASSERT_TRUE(file);
  // parse throws on malformed JSON and on invalid UTF-8, so a raw 0xFF in the file would fail the
  // test here.
  json disk = json::parse(*file);
  EXPECT_EQ(disk["jobs"][0]["path"], shown);

  MemoryShell shell2;
  App again(engine, resolver, ffmpeg);
  again.Startup(Context::background(), shell2);
  std::map<std::string, shell::BoundMethod> ops2;
  for (auto& b : Bindings(again)) ops2.emplace(b.name, b.call);
  json s = ops2.at("LoadSession")(json::array()).value();
  ASSERT_EQ(s["jobs"].size(), 1u);
  EXPECT_EQ(s["jobs"][0]["path"], shown);
  EXPECT_EQ(s["jobs"][0]["name"], "bad\uF7FFname.mp3");
  EXPECT_EQ(s["jobs"][0]["result"]["textPath"], shownText);
  EXPECT_FALSE(s["jobs"][0].contains("gone"));  // looked up under its own name
  auto h = ops2.at("MediaHandle")(json::array({shown}));
  ASSERT_TRUE(h) << h.error().message();
  // The handle was asked for with the shown name, yet it leads to the name with the raw byte, the
  // one that exists on disk.
  EXPECT_EQ(again.MediaFile(h->get<std::string>()), input);
  auto r = ops2.at("ReopenResult")(json::array({shownText}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["text"], " Hello world.\n");
  EXPECT_EQ((*r)["jsonPath"], tmp / "bad_name.transcript.json");
  test_seam::WaitIdle(again);
}

TEST_F(SessionOpsTest, AMalformedFileStartsWithDefaultsAndOneLogLine) {
  ASSERT_TRUE(fs::mkdirAll(tmp / "cfg/Lumenquill", 0755));
  // The text stops inside the first job, as a file cut short would.
  ASSERT_TRUE(fs::writeFile(tmp / "cfg/Lumenquill/session.json", "{\"version\":1,\"jobs\":[{"));
  start();
  EXPECT_EQ(app.LoadSession().value(), (json{{"settings", nullptr}, {"jobs", json::array()}}));
  // The whole vector is compared, so a second log line would fail the test too.
  EXPECT_EQ(shell.logs(), std::vector<std::string>{"session not restored: " + (tmp / "cfg/Lumenquill/session.json") +
                                                   ": not valid JSON"});
  // The next save replaces it with a good one.
  ASSERT_TRUE(app.SaveSettings(json{{"preset", "accurate"}}));
  // A separate SessionFile reads what is on disk, independent of the state the app holds in
  // memory.
  SessionFile f(tmp / "cfg/Lumenquill/session.json");
  EXPECT_EQ(f.problem(), "");
}

TEST_F(SessionOpsTest, OnlyFilesThisProgramWroteCanBeSavedReadOrOpened) {
  start();
  const std::string secret = tmp / "secret.txt";
  ASSERT_TRUE(fs::writeFile(secret, "mine"));
  // x.mp3 is offered so that the transcript path is the only thing left to refuse in the save
  // below.
  app.OfferFiles({tmp / "x.mp3"});
  auto save = app.SaveJobs(json::array({doneItem(tmp / "x.mp3", secret)}));
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().message(), "SaveJobs: not a transcript written by this program: " + secret);
  // A refused save must not leave a file behind, not even an empty one.
  EXPECT_FALSE(fs::exists(tmp / "cfg/Lumenquill/session.json"));

  auto read = app.ReopenResult(secret);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "ReopenResult: not a transcript written by this program: " + secret);
  auto open = app.OpenFile("/etc/passwd");
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().message(), "OpenFile: only transcript files written by this program can be opened: /etc/passwd");

  // The page cannot make a file playable after a restart by listing it.
  auto forged = app.SaveJobs(json::array({{{"path", "/etc/shadow"}, {"status", "new"}}}));
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().message(), "SaveJobs: not a file handed over by the user: /etc/shadow");
  EXPECT_FALSE(fs::exists(tmp / "cfg/Lumenquill/session.json"));

  auto bad = app.SaveJobs(json::array({{{"path", 5}}}));
  ASSERT_FALSE(bad);
  // Items are counted from 0 in these messages.
  EXPECT_EQ(bad.error().message(), "SaveJobs: [0].path: expected a string");
}

// A session file that lists transcripts other than the item's own (written by anyone
// but this program) restores the list, but neither those files nor the item's input.
TEST_F(SessionOpsTest, ForgedTranscriptPathsInTheFileAreNotTrusted) {
  const std::string input = tmp / "talk.mp3";
  // A numbered transcript name still belongs to its input: "talk.transcript-2.txt" is accepted for
  // talk.mp3.
  const std::string own = tmp / "talk.transcript-2.txt";
  ASSERT_TRUE(fs::writeFile(own, "own"));
  ASSERT_TRUE(fs::writeFile(tmp / "other.transcript.txt", "other"));
  // Each of these is listed as the transcript of x.mp3: a file in another folder, one beside it
  // under another name, and one spelled through "..".
  const std::string listed[] = {"/etc/passwd", tmp / "other.transcript.txt", tmp / "sub/../talk.transcript.txt"};
  json jobs = json::array({doneItem(input, own)});
  for (const auto& p : listed) jobs.push_back(doneItem(tmp / "x.mp3", p));
  ASSERT_TRUE(fs::mkdirAll(tmp / "cfg/Lumenquill", 0755));
  // Written straight to disk before start(), because SaveJobs would refuse such a list.
  ASSERT_TRUE(fs::writeFile(tmp / "cfg/Lumenquill/session.json", json{{"version", 1}, {"jobs", jobs}}.dump()));
  start();
  EXPECT_EQ(app.LoadSession().value()["jobs"].size(), 4u);
  // The JSON file listed with this item was never written; the text alone is enough to reopen it.
  auto r = app.ReopenResult(own);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Text, "own");
  for (const auto& p : listed) {
    SCOPED_TRACE(p);
    auto read = app.ReopenResult(p);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "ReopenResult: not a transcript written by this program: " + p);
  }
  // No entry for x.mp3 had a transcript of its own, so its input gets no handle either, while
  // talk.mp3 does.
  EXPECT_FALSE(app.MediaHandle(tmp / "x.mp3"));
  EXPECT_TRUE(app.MediaHandle(input));
  EXPECT_EQ(shell.logs().size(), 3u);
}

TEST_F(SessionOpsTest, OpenHandsTheFileToTheDesktopAndSaysWhenItCannot) {
  start();
  const std::string text = transcribe(tmp / "a.mp3");
  // The script prints one argument per line, so the comparison also proves that the path was
  // passed as a single argument. The / binds tighter than the +, so the path of "opened" is formed
  // before the pieces are joined.
  writeScript(bin + "/xdg-open", "printf '%s\\n' \"$@\" > '" + tmp / "opened" + "'\n");
  ASSERT_TRUE(app.OpenFile(text));
  EXPECT_EQ(readAll(tmp / "opened"), text + "\n");

  // Only the exit status reaches the message; what the script writes to stderr does not.
  writeScript(bin + "/xdg-open", "echo 'xdg-open: no method available for opening' >&2\nexit 3\n");
  auto failed = app.OpenFile(text);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "could not open " + text + " (xdg-open: exit status 3)");

  std::filesystem::remove(bin + "/xdg-open");
  failed = app.OpenFile(text);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "could not open " + text + " (xdg-open: exec: \"xdg-open\": executable file not found in $PATH)");

  // xdg-open is still missing at this point, so the message shows that a lost transcript is
  // reported ahead of a lost opener.
  std::filesystem::remove(text);
  failed = app.OpenFile(text);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "The transcript is no longer there: " + text);
}

TEST_F(SessionOpsTest, LanguagesAreTheToolsCodesWithEnglishNames) {
  start();
  json l = app.Languages();
  ASSERT_GE(l.size(), 99u);
  EXPECT_EQ(l[0], (json{{"code", "en"}, {"name", "English"}}));
  // "auto" is no language, so it must not turn up in this list.
  for (const auto& e : l) EXPECT_NE(e["code"], "auto");
}

TEST_F(SessionOpsTest, BoundUnderTheirNames) {
  start();
  std::map<std::string, shell::BoundMethod> table;
  for (auto& b : Bindings(app)) table.emplace(b.name, b.call);
  EXPECT_EQ(table.at("LoadSession")(json::array()).value()["jobs"], json::array());
  // The inner braces make an object, so the call gets one argument, {"translate":"no"}, and the
  // string is refused where a boolean belongs.
  EXPECT_EQ(table.at("SaveSettings")(json::array({{{"translate", "no"}}})).error().message(),
            "SaveSettings: translate: expected a boolean");
  // The order is not alphabetical: "en" comes first and "zh" second.
  EXPECT_EQ(table.at("Languages")(json::array()).value()[1]["code"], "zh");
  // Arguments are counted from 1, unlike the items of a list.
  EXPECT_EQ(table.at("ReopenResult")(json::array({5})).error().message(), "ReopenResult: argument 1: expected a string");
}

}  // namespace
}  // namespace lq::backend::test

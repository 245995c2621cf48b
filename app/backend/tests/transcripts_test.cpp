// Saving corrections over a run's own files, Save As, drafts, and the chosen output folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <map>

#include "app/backend/app.hpp"
#include "app/backend/bindings.hpp"
#include "app/backend/output_folder.hpp"
#include "app/backend/test_seam.hpp"
#include "app/backend/tests/support.hpp"
#include "core/output/output.hpp"
#include "platform/fs.hpp"

namespace lq::backend::test {
namespace {

using output::Segment;

// The texts begin with a space, which the JSON keeps and the text file written by a save drops.
// The model field is there to show that a save leaves fields it does not edit alone.
const char* const kToolJson =
    R"({"model":{"type":"base"},"transcription":[{"offsets":{"from":0,"to":2000},"text":" Hello world.","tokens":[]},)"
    R"({"offsets":{"from":2000,"to":4000},"text":" Second one."}]})";

// A service whose configuration folder is the test's own; its engine writes what the
// tool would: .txt and .json, and .srt/.vtt when subtitles are asked for.
class TranscriptsTest : public testing::Test {
 protected:
  // The environment guards are set up before app is constructed and started, so it sees the test's
  // configuration folder. PATH names a folder with nothing in it, which keeps tools installed on
  // the machine from being found there.
  TranscriptsTest()
      : cfg("XDG_CONFIG_HOME", tmp / "cfg"), bin(tmp / "bin"), path("PATH", tmp / "bin"), fake(tmp.path()),
        app(engine, resolver, ffmpeg) {
    (void)fs::mkdirAll(bin, 0755);
    // Runs on the engine's own thread and captures nothing; it learns the input from the static
    // lastInput. An input talk.mp3 gives the base talk.transcript, to which the four extensions
    // are added.
    engine.script = [](const Context&, const engine::Queues& q) {
      const std::string base = lastInput.substr(0, lastInput.rfind('.')) + ".transcript";
      (void)fs::writeFile(base + ".txt", " Hello world.\n Second one.\n");
      (void)fs::writeFile(base + ".json", kToolJson);
      (void)fs::writeFile(base + ".srt", "1\n00:00:00,000 --> 00:00:02,000\nHello world.\n\n");
      (void)fs::writeFile(base + ".vtt", "WEBVTT\n\n00:00:00.000 --> 00:00:02.000\nHello world.\n\n");
      // Sent after the four files are written, so whoever handles the result finds them on disk.
      q.results->send(engine::Result{.Text = " Hello world.\n",
                                     .TextPath = base + ".txt",
                                     .SrtPath = base + ".srt",
                                     .VttPath = base + ".vtt",
                                     .JsonPath = base + ".json"});
    };
    start(app, shell);
  }
  // Runs before the fixture's members are destroyed, so work still going on in app can finish
  // while the shell and engine exist.
  void TearDown() override { test_seam::WaitIdle(app); }

  static void start(App& a, MemoryShell& s) { a.Startup(Context::background(), s); }

  // Runs one job to its result, puts it in the saved list, and returns its text path.
  std::string transcribe(App& a, MemoryShell& s, const std::string& input) {
    // Must be set before the job starts, because the engine's thread reads it to name the files.
    lastInput = input;
    a.OfferFiles({input});  // as a drop or the open dialog would
    std::string id =
        a.StartTranscription(TranscribeJob{.InputPath = input, .ModelName = "base", .Timestamps = true}).value();
    EXPECT_TRUE(s.waitUntil([&](const auto& evs) { return hasFinal(evs, "jobId", id); }));
    const std::string text = input.substr(0, input.rfind('.')) + ".transcript.txt";
    const std::string base = text.substr(0, text.size() - 4);
    // The list holds this one job, so tests read it back as jobs[0]. The line limit of 12 is given
    // here and not in the job above; a later save takes it from this saved item when it writes
    // subtitles.
    EXPECT_TRUE(a.SaveJobs(json::array(
        {{{"path", input},
          {"name", path::base(input)},
          {"status", "done"},
          {"settings", {{"modelName", "base"}, {"timestamps", true}, {"maxLineChars", 12}, {"outputDir", ""}}},
          {"result",
           {{"textPath", text}, {"jsonPath", base + ".json"}, {"srtPath", base + ".srt"}, {"vttPath", base + ".vtt"}}}}})));
    return text;
  }

  // The order is fixed and tests rely on it: 0 is the text, 1 the JSON, 2 the SRT and 3 the VTT
  // file. Cutting four characters removes ".txt".
  static std::vector<std::string> files(const std::string& text) {
    const std::string base = text.substr(0, text.size() - 4);
    return {text, base + ".json", base + ".srt", base + ".vtt"};
  }
  // Taken before and after a refused save, two equal maps show that none of the four files was
  // rewritten.
  static std::map<std::string, std::string> contents(const std::string& text) {
    std::map<std::string, std::string> m;
    for (const auto& f : files(text)) m[f] = readAll(f);
    return m;
  }

  static inline std::string lastInput;
  // Declaration order matters here: tmp comes first because the guards and fake tools build their
  // paths from it, and app comes last so that it is destroyed before the engine, resolver, ffmpeg
  // and shell it was given.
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

// The outcome in the form the page gets.
Result<json> save(App& a, const std::string& text, const std::vector<Segment>& segs) {
  auto r = a.SaveTranscript({text, segs});
  // An error here means the request itself was refused, as for an unknown path. Files changed
  // outside are no error: the call succeeds with saved set to false and a problem named.
  if (!r) return fail(r.error());
  return json(*r);
}

const std::vector<Segment> kEdited{{0, 2000, " Hello, corrected world."}, {2000, 4000, " Second one, fixed at last."}};

TEST_F(TranscriptsTest, SaveRewritesTheRunsOwnFilesInPlace) {
  const std::string text = transcribe(app, shell, tmp / "talk.mp3");
  // A file in the same folder that does not belong to the run; it is read again at the end to show
  // the save left it alone.
  ASSERT_TRUE(fs::writeFile(tmp / "notes.txt", "mine"));
  auto saved = save(app, text, kEdited);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ((*saved)["saved"], true);
  EXPECT_EQ((*saved)["edited"], true);
  EXPECT_EQ((*saved)["text"], "Hello, corrected world.\nSecond one, fixed at last.\n");
  const auto f = files(text);
  EXPECT_EQ((*saved)["srtPath"], f[2]);
  EXPECT_EQ(readAll(text), "Hello, corrected world.\nSecond one, fixed at last.\n");
  // The tool's JSON keeps its other fields and reads back as the edited segments.
  json doc = json::parse(readAll(f[1]));
  EXPECT_EQ(doc["model"]["type"], "base");
  // The segments come back equal to kEdited, leading spaces included, although the text file above
  // has them trimmed.
  EXPECT_EQ(output::ParseWhisperJSON(f[1]).value(), kEdited);
  // Subtitles keep the item's line limit (12).
  const std::string srt = readAll(f[2]);
  // The end time is left open, since the line limit may split a segment into several subtitles and
  // the first then ends before 2000 ms.
  EXPECT_TRUE(srt.starts_with("1\n00:00:00,000 --> ")) << srt;
  // "Hello, corrected" has 16 characters and so has "corrected world.", both over 12, so "Hello,"
  // and "corrected" each get a line of their own.
  EXPECT_NE(srt.find("\nHello,\ncorrected\n"), std::string::npos) << srt;
  EXPECT_TRUE(readAll(f[3]).starts_with("WEBVTT\n\n00:00:00.000 --> ")) << readAll(f[3]);
  // Same names, nothing staged left behind, nothing else touched.
  EXPECT_FALSE(fs::exists(text.substr(0, text.size() - 4) + "-2.txt"));
  // Staging files have names that begin with a dot, so an empty list means none was left.
  EXPECT_TRUE(entriesWithPrefix(tmp.path(), ".").empty());
  EXPECT_EQ(readAll(tmp / "notes.txt"), "mine");

  // Its own write is no outside change: saving again works.
  auto again = save(app, text, {{0, 4000, " One segment now."}});
  // This fails if a save does not renew the stamps it keeps of the files: its own first write
  // would then look like a change from outside.
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ((*again)["saved"], true);
  EXPECT_EQ(readAll(text), "One segment now.\n");
}

TEST_F(TranscriptsTest, SaveRefusesWhenAFileChangedOutside) {
  const struct Case {
    const char* what;
    int file;  // index into files()
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"text appended", 0, [](const std::string& p) { ASSERT_TRUE(fs::writeFile(p, readAll(p) + "mine\n")); }},
      {"same size, new time", 2,
       [](const std::string& p) {
         // Sets both access and modification time to a moment long past while the content stays as
         // it was, so a comparison of sizes alone would miss this change.
         struct utimbuf t{1000000000, 1000000000};
         ASSERT_EQ(::utime(p.c_str(), &t), 0);
       }},
      {"removed", 1, [](const std::string& p) { std::filesystem::remove(p); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh input for each case (talk1.mp3, talk2.mp3, talk3.mp3) keeps the damage done by one
    // case out of the next.
    const std::string text = transcribe(app, shell, tmp / ("talk" + std::to_string(++n) + ".mp3"));
    const std::string target = files(text)[c.file];
    c.change(target);
    // Read after the outside change, so the comparison below covers what the save did and not what
    // the case did.
    const auto before = contents(text);
    auto r = save(app, text, kEdited);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ((*r)["saved"], false);
    EXPECT_EQ((*r)["problem"], "changed_on_disk");
    // Just the altered file is listed, not the whole set of four.
    EXPECT_EQ((*r)["changed"], json::array({target}));
    EXPECT_NE((*r)["message"].get<std::string>().find("Save As"), std::string::npos);
    EXPECT_EQ(contents(text), before) << "nothing written";
    EXPECT_TRUE(entriesWithPrefix(tmp.path(), ".").empty()) << "nothing staged left";
    // A refused save must not mark the job as edited, or the list would claim corrections that are
    // not in the files.
    EXPECT_FALSE(app.LoadSession().value()["jobs"][0].contains("edited"));
  }
}

TEST_F(TranscriptsTest, EditsAndStampsSurviveARestart) {
  const std::string text = transcribe(app, shell, tmp / "talk.mp3");
  ASSERT_TRUE(save(app, text, kEdited));
  EXPECT_EQ(app.LoadSession().value()["jobs"][0]["edited"], true);

  MemoryShell shell2;
  // A second App over the same configuration folder plays the part of the restarted program;
  // whatever it knows about the run must have come from disk.
  App again(engine, resolver, ffmpeg);
  start(again, shell2);
  json s = again.LoadSession().value();
  EXPECT_EQ(s["jobs"][0]["edited"], true);
  EXPECT_EQ(s["jobs"][0]["settings"]["maxLineChars"], 12);
  EXPECT_FALSE(s.contains("written")) << "the backend's own part stays with it";
  auto reopened = again.ReopenResult(text);
  ASSERT_TRUE(reopened) << reopened.error().message();
  EXPECT_EQ(reopened->Text, "Hello, corrected world.\nSecond one, fixed at last.\n");
  // The segments keep their leading spaces while Text above has them trimmed.
  EXPECT_EQ(reopened->Segments, kEdited);
  // The page's list, which does not say so, keeps the item edited.
  json list = s["jobs"];
  list[0].erase("edited");
  ASSERT_TRUE(again.SaveJobs(list));
  EXPECT_EQ(again.LoadSession().value()["jobs"][0]["edited"], true);
  // The stamps came back too: a save in the new run is no outside change, but one
  // after an outside change is refused.
  auto r = save(again, text, {{0, 4000, " Later."}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["saved"], true);
  ASSERT_TRUE(fs::writeFile(text, "changed by hand\n"));
  // The save just before renewed the stamps, so it is the write by hand that makes this one fail.
  EXPECT_EQ(save(again, text, kEdited).value()["saved"], false);
  // TearDown waits for the fixture's app alone; this second one and its shell are locals and are
  // destroyed when the test returns.
  test_seam::WaitIdle(again);
}

TEST_F(TranscriptsTest, SaveOnlyForTranscriptsThisProgramWrote) {
  ASSERT_TRUE(fs::writeFile(tmp / "other.txt", "x"));
  // One file exists but was not written by a run, the other does not exist; both get the same
  // refusal, and a draft for them is refused as well.
  for (const std::string& p : {tmp / "other.txt", tmp / "nothing.txt"}) {
    auto r = save(app, p, kEdited);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "SaveTranscript: not a transcript written by this program: " + p);
    EXPECT_FALSE(app.SaveDraft({p, kEdited}));
  }
  EXPECT_EQ(readAll(tmp / "other.txt"), "x");
}

TEST_F(TranscriptsTest, DraftsOutliveTheRunAndGoWhenSaved) {
  const std::string text = transcribe(app, shell, tmp / "talk.mp3");
  ASSERT_TRUE(app.SaveDraft({text, {{0, 2000, " First try."}}}));
  ASSERT_TRUE(app.SaveDraft({text, kEdited}));  // replaces the earlier draft
  const std::string drafts = tmp / "cfg/Lumenquill/drafts";
  // Two drafts were saved for the same transcript, yet one file is there: the text path decides
  // which draft is replaced.
  ASSERT_EQ(fs::listDir(drafts).value().size(), 1u);
  const std::string unsaved = "Corrections to 1 transcript are not saved. They are kept and offered again at the next start.";
  EXPECT_EQ(app.UnsavedSummary(), unsaved) << "asked before quitting";
  // What a write cut short leaves (a staging file) and a damaged draft are not offered.
  ASSERT_TRUE(fs::writeFile(drafts + "/.0123456789abcdef.json.42", "{\"version\":1,"));
  // This name has no leading dot, so the file is read as a draft and fails to parse; the one above
  // is passed over by its name.
  ASSERT_TRUE(fs::writeFile(drafts + "/ffffffffffffffff.json", "{\"version\":1,"));

  // A new run — the first never saved — is offered the draft, unchanged.
  MemoryShell shell2;
  App again(engine, resolver, ffmpeg);
  start(again, shell2);
  auto offered = again.Drafts().value();
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].TextPath, text);
  EXPECT_EQ(offered[0].Segments, kEdited);
  EXPECT_GT(offered[0].SavedAt, 0);
  EXPECT_EQ(again.UnsavedSummary(), unsaved) << "the damaged draft is not counted";
  // One line comes from Drafts() and one from UnsavedSummary(); the staging file adds none.
  EXPECT_EQ(shell2.logs().size(), 2u) << "the damaged draft is logged, each time it is read";
  // The transcript files are as the run left them until the user saves.
  EXPECT_EQ(readAll(text), " Hello world.\n Second one.\n");

  ASSERT_TRUE(save(again, offered[0].TextPath, offered[0].Segments));
  EXPECT_TRUE(again.Drafts().value().empty()) << "a saved draft goes";
  // The damaged file is still in the folder, but it does not bring the question before quitting
  // back.
  EXPECT_EQ(again.UnsavedSummary(), "");
  ASSERT_TRUE(again.SaveDraft({text, kEdited}));
  ASSERT_TRUE(again.DiscardDraft(text));
  EXPECT_TRUE(again.Drafts().value().empty());
  EXPECT_TRUE(again.DiscardDraft(text)) << "discarding what is not there is fine";
  test_seam::WaitIdle(again);
}

TEST_F(TranscriptsTest, SaveAsOffersTheInputsNameAndWritesTheChosenFormat) {
  const std::string input = tmp / "Réunion d'équipe, été (final).mp3";
  const std::string text = transcribe(app, shell, input);
  const std::string chosen = tmp / "out/Réunion d'équipe, été (final).srt";
  ASSERT_TRUE(fs::mkdirAll(tmp / "out", 0755));
  shell.saveDialog = [&](const shell::SaveDialogOptions& o) -> Result<shell::SaveChoice> {
    // Returning the preselected index shows that the format asked for, srt, is the one the dialog
    // opens with.
    return shell::SaveChoice{chosen, o.InitialFormat};
  };
  std::map<std::string, shell::BoundMethod> ops;
  // Calling through the bindings takes the page's route, so the decoding of JSON arguments and the
  // JSON form of the answer are tested too.
  for (auto& b : Bindings(app)) ops.emplace(b.name, b.call);
  const json segs = json::array({{{"startMs", 0}, {"endMs", 2000}, {"text", " Bonjour à tous."}}});
  auto r = ops.at("SaveTranscriptAs")(
      json::array({{{"inputPath", input}, {"textPath", text}, {"format", "srt"}, {"segments", segs}}}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (json{{"path", chosen}, {"format", "srt"}}));
  const auto dialogs = shell.saveDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].SuggestedName, "Réunion d'équipe, été (final).srt") << "the user's punctuation kept";
  EXPECT_EQ(dialogs[0].Folder, tmp.path());
  ASSERT_EQ(dialogs[0].Formats.size(), 12u);
  // InitialFormat is an index into Formats, not a format name.
  EXPECT_EQ(dialogs[0].Formats[dialogs[0].InitialFormat].Pattern, "*.srt");
  // The text has 15 characters and still stays on one line: the request carries no line limit, and
  // the 12 of the saved item is not applied here.
  EXPECT_EQ(readAll(chosen), "1\n00:00:00,000 --> 00:00:02,000\nBonjour à tous.\n\n");
  EXPECT_TRUE(entriesWithPrefix(tmp / "out", ".").empty());
  // The page may open what it saved, as it opens the run's own files.
  EXPECT_TRUE(app.ReopenResult(chosen));

  // Another format chosen in the dialog wins over the one asked for; an existing file
  // (the dialog asked) is replaced whole.
  shell.saveDialog = [&](const shell::SaveDialogOptions& o) -> Result<shell::SaveChoice> {
    // The format is looked up by its pattern, so the test does not depend on the order of the
    // list. The chosen path still ends in .srt, which shows that the selected format decides the
    // content and not the extension.
    for (std::size_t i = 0; i < o.Formats.size(); ++i)
      if (o.Formats[i].Pattern == "*.csv") return shell::SaveChoice{chosen, i};
    return shell::SaveChoice{};
  };
  r = ops.at("SaveTranscriptAs")(json::array({{{"inputPath", input}, {"format", "srt"}, {"segments", segs}}}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["format"], "csv");
  // Times are in seconds with three decimals, so 2000 ms becomes 2.000, and lines end in CR LF.
  EXPECT_EQ(readAll(chosen), "start,end,text\r\n0.000,2.000,Bonjour à tous.\r\n");

  // Cancelled: nothing written.
  shell.saveDialog = nullptr;
  // With no callback the shell answers an empty SaveChoice, which counts as cancelled and gives
  // null, not an error.
  r = ops.at("SaveTranscriptAs")(json::array({{{"inputPath", input}, {"segments", segs}}}));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(readAll(chosen), "start,end,text\r\n0.000,2.000,Bonjour à tous.\r\n");
  // Bad segments are refused before any dialog.
  EXPECT_FALSE(ops.at("SaveTranscriptAs")(
      json::array({{{"inputPath", input}, {"segments", json::array({{{"startMs", 5}, {"endMs", 1}}})}}})));
  // The srt, csv and cancelled calls opened one dialog each; the segment that starts at 5 and ends
  // at 1 opened none.
  EXPECT_EQ(shell.saveDialogs().size(), 3u);
}

TEST(ChosenFolder, MustStillBeThereAndWritable) {
  TempDir tmp;
  lq::test::SmallFs ro(16, /*readOnly=*/true);
  struct Case {
    std::string dir;
    std::string message;  // "" when it passes
  } cases[] = {
      {"", ""},
      {"  ", ""},
      {tmp.path(), ""},
      {tmp / "gone", "The folder chosen for transcripts is no longer there: " + tmp / "gone"},
      {tmp / "gone/deeper", "The folder chosen for transcripts is no longer there: " + tmp / "gone/deeper"},
  };
  // An empty message marks a folder that passes. A name of blanks alone passes like an empty one,
  // as no folder chosen.
  for (const auto& c : cases) {
    auto st = checkChosenFolder(c.dir);
    if (c.message.empty()) {
      EXPECT_TRUE(st) << c.dir << ": " << st.error().message();
      continue;
    }
    ASSERT_FALSE(st) << c.dir;
    EXPECT_EQ(st.error().message(), c.message);
    // A missing folder and a read-only one share this problem code; the message tells them apart.
    EXPECT_EQ(st.error().problem(), Problem::FolderNotWritable);
  }
  EXPECT_FALSE(fs::exists(tmp / "gone")) << "not made anew";
  // Skipping this late keeps the checks above in force on machines where the read-only file system
  // cannot be mounted.
  if (!ro.mounted()) GTEST_SKIP() << "no read-only file system: " << ro.reason();
  auto st = checkChosenFolder(ro.path());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "Transcripts cannot be written to the chosen folder: cannot write to " + ro.path() + ": read-only file system");
  EXPECT_EQ(st.error().problem(), Problem::FolderNotWritable);
}

TEST_F(TranscriptsTest, AJobWhoseChosenFolderIsGoneFailsBeforeTheEngine) {
  bool ran = false;
  // Replaces the fixture's script, so the flag is set if the engine's thread ever gets to run.
  engine.script = [&](const Context&, const engine::Queues&) { ran = true; };
  // The call still returns an id for the doomed job; the failure arrives as the job's final event,
  // not as an error from here.
  std::string id = app.StartTranscription(TranscribeJob{.InputPath = tmp / "talk.mp3",
                                                       .ModelName = "base",
                                                       .OutputDir = tmp / "unplugged"})
                       .value();
  ASSERT_TRUE(shell.waitUntil([&](const auto& evs) { return hasFinal(evs, "jobId", id); }));
  auto errors = shell.eventsWith("jobId", id);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back().name, "transcribe:error");
  EXPECT_EQ(errors.back().payload["error"], "The folder chosen for transcripts is no longer there: " + tmp / "unplugged");
  EXPECT_FALSE(ran);
  EXPECT_FALSE(fs::exists(tmp / "unplugged"));
}

TEST(FolderDialog, PickFolderAnswersTheChosenFolderOrNothing) {
  TempDir tmp;
  EnvGuard cfg("XDG_CONFIG_HOME", tmp / "cfg");
  ScriptedEngine engine;
  tools::Resolver resolver;
  media::FFmpeg ffmpeg{resolver};
  MemoryShell shell;
  App app(engine, resolver, ffmpeg);
  app.Startup(Context::background(), shell);
  // No folderDialog is set yet, so the shell answers an empty string, which stands for a cancelled
  // dialog.
  EXPECT_EQ(app.PickFolder().value(), "");
  std::string title;
  shell.folderDialog = [&](const std::string& t) -> Result<std::string> {
    title = t;
    // The byte 0xFF cannot occur in valid UTF-8, so this path could not be put into JSON as it is.
    return tmp / "out\xFF";
  };
  std::map<std::string, shell::BoundMethod> ops;
  for (auto& b : Bindings(app)) ops.emplace(b.name, b.call);
  // The stray byte 0xFF comes back as the single character U+F7FF, and the rest of the path is
  // unchanged.
  EXPECT_EQ(ops.at("PickFolder")(json::array()).value(), tmp / "out\uF7FF") << "a name that is not text comes back escaped";
  EXPECT_EQ(title, "Save transcripts to");
}

}  // namespace
}  // namespace lq::backend::test

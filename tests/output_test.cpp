/*
 * Checks how transcripts get their names and places, and how the recognition tool's JSON is read
 * back. An input path is turned into a base name, a free number for that base is claimed by
 * creating an empty file for each format, and finished files then take the claimed names. Most
 * tests are tables of cases; those that touch the disk work in a fresh temporary folder and also
 * count what is left in it, so a forgotten claim shows up.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "core/output/output.hpp"
#include "core/output/place.hpp"
#include "platform/fs.hpp"
#include "tests/support.hpp"

using namespace lq;
using namespace lq::output;

// The last dot and what follows it are dropped, even when that is the whole name: ".hidden" leaves
// nothing before ".transcript". Each run of characters that are not kept becomes one underscore,
// so in "talk 🎤 ½" everything after "talk" turns into a single "_".
TEST(TranscriptBase, Naming) {
  struct Case {
    std::string input, base;
  } cases[] = {
      {"/Users/me/Talks/Interview 2024.mp3", "/out/Interview_2024.transcript"},
      {"/x/archive.tar.gz", "/out/archive.tar.transcript"},
      {"/x/README", "/out/README.transcript"},
      {"/x/.config.m4a", "/out/.config.transcript"},
      {"/x/.hidden", "/out/.transcript"},
      {"/x/Grüße (final).wav", "/out/Grüße_final_.transcript"},
      {"/x/日本語.mp3", "/out/日本語.transcript"},
      {"/x/file.", "/out/file.transcript"},
      {"/x/Réunion d'équipe — été 2024.mp3", "/out/Réunion_d_équipe_été_2024.transcript"},
      {"/x/e\u0301te\u0301.m4a", "/out/e\u0301te\u0301.transcript"},  // decomposed, as macOS stores names
      {"/x/मीटिंग २०२४.wav", "/out/मीटिंग_२०२४.transcript"},               // vowel signs are marks, ० a digit
      {"/x/talk 🎤 ½.mp3", "/out/talk_.transcript"},                        // symbols, non-decimal numbers
      {"/x/a\u00a0b\u200bc.mp3", "/out/a_b_c.transcript"},                // no-break and zero-width spaces
      {"/x/a\xff" "b.mp3", "/out/a_b.transcript"},      // an invalid byte is one character
      {"/x/\xff\xfe.mp3", "/out/_.transcript"},          // a run of them is one run
      {"/x/ok\xe6\x97.wav", "/out/ok_.transcript"},      // a cut-off character
      {"/x/é\xff" "é.wav", "/out/é_é.transcript"},
      {"/x/talk.mp3/", "/out/talk.transcript"},          // trailing separator ignored
      {"-rf.mp3", "/out/-rf.transcript"},
  };
  for (const auto& c : cases) EXPECT_EQ(TranscriptBase("/out", c.input), c.base) << c.input;
  // The output folder is cleaned lexically: "/out//a/../" becomes "/out", though no such folder
  // needs to exist.
  EXPECT_EQ(TranscriptBase("/out//a/../", "/x/t.mp3"), "/out/t.transcript");
}

// A number is free only if none of the requested formats has an entry under it; formats that were
// not requested do not matter. With t.transcript.txt and t.transcript-2.json present, a run for
// .txt and .json has to go on to number 3.
TEST(ClaimTranscriptBase, FirstFreeNumberForAllFormats) {
  const std::vector<std::string> two{".txt", ".json"}, four{".txt", ".json", ".srt", ".vtt"};
  struct Case {
    const char* name;
    std::vector<std::string> existing;  // "dir:" makes a folder, "link:" a dangling link
    std::vector<std::string> exts;
    std::string want;
  } cases[] = {
      {"nothing there", {}, four, "t"},
      {"hand-edited text", {"t.transcript.txt"}, two, "t-2"},
      {"a subtitle this run does not write", {"t.transcript.srt"}, two, "t"},
      {"the same subtitle when it does", {"t.transcript.srt"}, four, "t-2"},
      {"one number for every format", {"t.transcript.txt", "t.transcript-2.json"}, two, "t-3"},
      {"a dangling link counts", {"link:t.transcript.json"}, two, "t-2"},
      {"a folder counts", {"dir:t.transcript.txt"}, two, "t-2"},
      {"gaps are filled first", {"t.transcript.txt", "t.transcript-3.txt"}, two, "t-2"},
  };
  for (const auto& c : cases) {
    test::TempDir t;
    for (const auto& e : c.existing) {
      if (e.starts_with("dir:")) {
        ASSERT_TRUE(fs::mkdirAll(t / e.substr(4), 0755));
      } else if (e.starts_with("link:")) {
        // The target is never created, so a check that follows links would take this name for
        // free.
        ASSERT_EQ(::symlink((t / "gone").c_str(), (t / e.substr(5)).c_str()), 0);
      } else {
        ASSERT_TRUE(fs::writeFile(t / e, "mine"));
      }
    }
    const std::string base = t / "t.transcript";
    auto got = ClaimTranscriptBase(base, c.exts);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    // Drops the leading "t" of the expected value: "t-3" gives "t.transcript-3", and plain "t"
    // gives the base without a number.
    const std::string want = t / ("t.transcript" + c.want.substr(1));
    EXPECT_EQ(*got, want) << c.name;
    // A claim is an empty file. The "?" fallback keeps a missing file from passing as an empty
    // one.
    for (const auto& e : c.exts) EXPECT_EQ(fs::readFile(want + e).value_or("?"), "") << c.name << " " << e;
    // Entries with a colon are folders or links and have no content to compare.
    for (const auto& e : c.existing) {
      if (!e.contains(':')) {
        EXPECT_EQ(fs::readFile(t / e).value_or("?"), "mine") << c.name;
      }
    }
    // Claims of a name given up on are taken back: only the existing files and the
    // winning claims are left.
    auto names = fs::listDir(t.path());
    ASSERT_TRUE(names);
    // For "one number for every format" this is 2 existing files plus 2 claims. A .txt claim left
    // behind under number 2 would make it 5.
    EXPECT_EQ(names->size(), c.existing.size() + c.exts.size()) << c.name;
  }
}

TEST(ClaimTranscriptBase, ErrorsAndRelease) {
  test::TempDir t;
  const std::vector<std::string> exts{".txt", ".json"};
  auto missing = ClaimTranscriptBase(t / "none/t.transcript", exts);
  ASSERT_FALSE(missing);
  // The error names the first file that could not be opened, with its extension, rather than the
  // base.
  EXPECT_EQ(missing.error().message(), "open " + (t / "none/t.transcript.txt") + ": no such file or directory");

  auto base = ClaimTranscriptBase(t / "t.transcript", exts);
  ASSERT_TRUE(base);
  ASSERT_TRUE(fs::writeFile(*base + ".txt", " Hello world.\n"));  // one file already moved into place
  // Release has to tell a claim that is still empty from a file that already holds a transcript:
  // .txt stays, .json goes.
  ReleaseTranscriptBase(*base, exts);
  EXPECT_TRUE(fs::exists(*base + ".txt"));
  EXPECT_FALSE(fs::exists(*base + ".json"));
}

TEST(ClaimTranscriptBase, ConcurrentRunsGetDistinctNames) {
  test::TempDir t;
  const std::vector<std::string> exts{".txt", ".json", ".srt", ".vtt"};
  constexpr int kRuns = 12;
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<std::string> got(kRuns);
  {
    // The inner block joins all threads when it ends, so the results are complete before they are
    // read.
    std::vector<std::jthread> runs;
    for (int i = 0; i < kRuns; ++i) {
      runs.emplace_back([&, i] { got[i] = ClaimTranscriptBase(t / "t.transcript", exts).value_or("failed"); });
    }
  }
  std::set<std::string> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kRuns));
  // A single failure would still leave twelve distinct strings, so the marker is looked for
  // separately.
  EXPECT_FALSE(distinct.contains("failed"));
  // Twelve runs with four formats each leave 48 files; fewer would mean that two runs shared a
  // claim.
  EXPECT_EQ(fs::listDir(t.path())->size(), kRuns * exts.size());
}

TEST(PlaceTranscripts, NeverReplacesAFileTheRunDidNotWrite) {
  test::TempDir t;
  ASSERT_TRUE(fs::mkdirAll(t / "job", 0700));
  ASSERT_TRUE(fs::mkdirAll(t / "out", 0755));
  const std::vector<std::string> exts{".txt", ".json"};
  // Both runs use the same job files, and the differing text shows later which run filled which
  // number.
  auto runWrites = [&](const std::string& text) {
    ASSERT_TRUE(fs::writeFile(t / "job/transcript.txt", text));
    ASSERT_TRUE(fs::writeFile(t / "job/transcript.json", "{}"));
  };
  // "a b.mp3" and "a_b.mp3" share a name; a hand-edited file holds the first number.
  ASSERT_TRUE(fs::writeFile(t / "out/a_b.transcript.txt", "edited by hand"));
  runWrites(" first\n");
  // Both inputs map to a_b.transcript. The edited .txt blocks the plain name, so the first run
  // gets -2, which in turn pushes the second to -3.
  auto first = PlaceTranscripts(t / "job/transcript", TranscriptBase(t / "out", "/in/a b.mp3"), exts);
  runWrites(" second\n");
  auto second = PlaceTranscripts(t / "job/transcript", TranscriptBase(t / "out", "/in/a_b.mp3"), exts);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, t / "out/a_b.transcript-2");
  EXPECT_EQ(*second, t / "out/a_b.transcript-3");
  EXPECT_EQ(fs::readFile(t / "out/a_b.transcript.txt").value(), "edited by hand");
  EXPECT_EQ(fs::readFile(t / "out/a_b.transcript-2.txt").value(), " first\n");
  EXPECT_EQ(fs::readFile(t / "out/a_b.transcript-3.txt").value(), " second\n");
  EXPECT_FALSE(fs::exists(t / "out/a_b.transcript.json")) << "the number is shared by all formats";
  // One edited file plus two formats for each of two runs.
  EXPECT_EQ(fs::listDir(t / "out")->size(), 5u) << "no temporary name or claim left";
}

TEST(ResolveOutputDir, BlankMeansInputFolder) {
  struct Case {
    std::string input, out, want;
  } cases[] = {
      {"/a/b/talk.mp3", "", "/a/b"},
      {"/a/b/talk.mp3", " \t", "/a/b"},
      {"/a//b/./talk.mp3", "", "/a/b"},
      {"talk.mp3", "", "."},
      {"/talk.mp3", "", "/"},
      {"/a/talk.mp3", " /out ", " /out "},
  };
  // An output of nothing but spaces and tabs counts as blank, and the input's cleaned folder is
  // used. Any other value comes back untouched: " /out " keeps its spaces, since they may belong
  // to the folder's name.
  for (const auto& c : cases) EXPECT_EQ(ResolveOutputDir(c.input, c.out), c.want) << c.input << "|" << c.out;
}

// Only text that stops before its end is cut short; damage inside it is not.
TEST(JSONCutShort, TellsACutFromDamage) {
  // A failure to read the text is not enough to call it cut: a number too large for a double can
  // stand in a document that is complete to its closing brace.
  const std::pair<std::string, bool> cases[] = {
      {R"({"transcription":[]})", false},
      {R"({"transcription":[)", true},
      {"", true},
      {"44E2222=???", false},  // a number out of a double's range
      {R"({"n":1e999999})", false},
  };
  for (const auto& [text, cut] : cases) EXPECT_EQ(JSONCutShort(text), cut) << text;
}

// A missing or null transcription is a success with no segments, whereas one offset or text of the
// wrong type fails the whole document. Segments keep the order and the times of the file, even
// when from lies after to.
TEST(ParseWhisperJSON, Shapes) {
  struct Case {
    const char* name;
    std::string json;
    bool ok;
    std::vector<Segment> segs;
  } cases[] = {
      {"tool output",
       R"({"systeminfo":"x","model":{},"transcription":[
           {"timestamps":{"from":"00:00:00,000","to":"00:00:02,000"},"offsets":{"from":0,"to":2000},"text":" Hello world."},
           {"offsets":{"from":2020,"to":4000},"text":" This is a test.","tokens":[1,2]}]})",
       true,
       {{0, 2000, " Hello world."}, {2020, 4000, " This is a test."}}},
      {"no transcription", R"({"result":{}})", true, {}},
      {"null transcription", R"({"transcription":null})", true, {}},
      {"empty transcription", R"({"transcription":[]})", true, {}},
      {"unsorted, from after to, kept as is", R"({"transcription":[{"offsets":{"from":9,"to":1},"text":"b"},{"offsets":{"from":0,"to":5},"text":"a"}]})",
       true, {{9, 1, "b"}, {0, 5, "a"}}},
      {"fractional offset", R"({"transcription":[{"offsets":{"from":0.5,"to":1},"text":""}]})", false, {}},
      {"quoted offset", R"({"transcription":[{"offsets":{"from":"0","to":1},"text":""}]})", false, {}},
      {"text not a string", R"({"transcription":[{"offsets":{"from":0,"to":1},"text":5}]})", false, {}},
      {"malformed", R"({"transcription":[)", false, {}},
      {"not an object", R"([1,2])", false, {}},
      {"invalid UTF-8 in text", "{\"transcription\":[{\"offsets\":{\"from\":0,\"to\":1},\"text\":\" \xe6\x97\"}]}", true,
       {{0, 1, " \uFFFD\uFFFD"}}},
  };
  test::TempDir t;
  for (const auto& c : cases) {
    ASSERT_TRUE(fs::writeFile(t / "t.json", c.json));
    auto r = ParseWhisperJSON(t / "t.json");
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    // Segments are compared only for a success that was expected; a wrong outcome has already been
    // reported above.
    if (r && c.ok) {
      EXPECT_EQ(*r, c.segs) << c.name;
    }
  }
  auto missing = ParseWhisperJSON(t / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + (t / "none.json") + ": no such file or directory");
}

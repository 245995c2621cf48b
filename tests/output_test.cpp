#include <gtest/gtest.h>

#include "core/output/output.hpp"
#include "platform/fs.hpp"
#include "tests/support.hpp"

using namespace lq;
using namespace lq::output;

TEST(TranscriptBase, Naming) {
  struct Case {
    std::string input, base;
  } cases[] = {
      {"/Users/me/Talks/Interview 2024.mp3", "/out/Interview_2024.transcript"},
      {"/x/archive.tar.gz", "/out/archive.tar.transcript"},
      {"/x/README", "/out/README.transcript"},
      {"/x/.config.m4a", "/out/.config.transcript"},
      {"/x/.hidden", "/out/.transcript"},
      {"/x/Grüße (final).wav", "/out/Gr_e_final_.transcript"},
      {"/x/日本語.mp3", "/out/_.transcript"},
      {"/x/file.", "/out/file.transcript"},
      {"/x/a\xff" "b.mp3", "/out/a_b.transcript"},      // an invalid byte is one character
      {"/x/\xff\xfe.mp3", "/out/_.transcript"},          // a run of them is one run
      {"/x/ok\xe6\x97.wav", "/out/ok_.transcript"},      // a cut-off character
      {"/x/talk.mp3/", "/out/talk.transcript"},          // trailing separator ignored
      {"-rf.mp3", "/out/-rf.transcript"},
  };
  for (const auto& c : cases) EXPECT_EQ(TranscriptBase("/out", c.input), c.base) << c.input;
  EXPECT_EQ(TranscriptBase("/out//a/../", "/x/t.mp3"), "/out/t.transcript");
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
  for (const auto& c : cases) EXPECT_EQ(ResolveOutputDir(c.input, c.out), c.want) << c.input << "|" << c.out;
}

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
    if (r && c.ok) EXPECT_EQ(*r, c.segs) << c.name;
  }
  auto missing = ParseWhisperJSON(t / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + (t / "none.json") + ": no such file or directory");
}

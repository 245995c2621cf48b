// "Remove repeats" over a run whose recogniser looped: the real engine flags the passage,
// and the segments the page keeps are saved back over the run's own files alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "app/backend/app.hpp"
#include "app/backend/test_seam.hpp"
#include "app/backend/tests/support.hpp"
#include "core/engine/repeats.hpp"
#include "core/engine/whispercpp/whispercpp.hpp"
#include "core/output/output.hpp"
#include "platform/fs.hpp"

namespace lq::backend::test {
namespace {

using output::Segment;

// A tool that heard a greeting, then looped: "Thank you." three times over, and one
// segment that is a phrase said four times.
const char* kLoopingWhisper = R"(
srt= vtt=
while [ $# -gt 0 ]; do
  case "$1" in
    -of) of=$2; shift;;
    -osrt) srt=1;;
    -ovtt) vtt=1;;
  esac
  shift
done
seg() { printf '[00:00:%02d.000 --> 00:00:%02d.000]   %s\n' "$1" "$2" "$3"; }
seg 0 2 'Welcome to the show.'; seg 2 4 'Thank you.'; seg 4 6 'Thank you.'; seg 6 8 'Thank you.'
seg 8 10 'Goodbye.'; seg 10 12 'See you, see you, see you, see you.'
printf ' %s\n' 'Welcome to the show.' 'Thank you.' 'Thank you.' 'Thank you.' 'Goodbye.' \
  'See you, see you, see you, see you.' > "$of.txt"
j() { printf '{"offsets":{"from":%d,"to":%d},"text":" %s"}' "$1" "$2" "$3"; }
{
  printf '{"model":{"type":"base"},"transcription":['
  j 0 2000 'Welcome to the show.'; printf ,; j 2000 4000 'Thank you.'; printf ,; j 4000 6000 'Thank you.'; printf ,
  j 6000 8000 'Thank you.'; printf ,; j 8000 10000 'Goodbye.'; printf ,; j 10000 12000 'See you, see you, see you, see you.'
  printf ']}'
} > "$of.json"
last=' See you, see you, see you, see you.'
if [ -n "$srt" ]; then printf '1\n00:00:10,000 --> 00:00:12,000\n%s\n\n' "$last" > "$of.srt"; fi
if [ -n "$vtt" ]; then printf 'WEBVTT\n\n00:00:10.000 --> 00:00:12.000\n%s\n\n' "$last" > "$of.vtt"; fi
)";

// What "Remove repeats" hands over: the run said once, the phrase said once.
const std::vector<Segment> kKept{{0, 2000, " Welcome to the show."},
                                 {2000, 4000, " Thank you."},
                                 {8000, 10000, " Goodbye."},
                                 {10000, 12000, " See you,"}};

class RemoveRepeatsTest : public testing::Test {
 protected:
  RemoveRepeatsTest()
      : cfg("XDG_CONFIG_HOME", tmp / "cfg"),
        tmpdir("TMPDIR", mkdir(tmp / "tmp")),
        fake(mkdir(tmp / "tools")),
        whisper("TRANSCRIBER_WHISPER", writeScript(tmp / "tools/looping-whisper", kLoopingWhisper)),
        media(mkdir(tmp / "media")),
        app(engine, resolver, ffmpeg) {
    app.Startup(Context::background(), shell);
  }
  void TearDown() override { test_seam::WaitIdle(app); }
  static std::string mkdir(const std::string& p) {
    (void)fs::mkdirAll(p, 0755);
    return p;
  }

  // Runs the file to its result and lists it the way the page keeps it.
  json transcribe(const std::string& input, bool subtitles) {
    app.OfferFiles({input});  // as a drop or the open dialog would
    const std::string id =
        app.StartTranscription(TranscribeJob{.InputPath = input, .ModelName = "tiny", .Timestamps = subtitles}).value();
    EXPECT_TRUE(shell.waitUntil([&](const auto& evs) { return hasFinal(evs, "jobId", id); }));
    json result = shell.eventsWith("jobId", id).back().payload;
    json item = {{"path", input},
                 {"name", path::base(input)},
                 {"status", "done"},
                 {"settings", {{"modelName", "tiny"}, {"timestamps", subtitles}, {"maxLineChars", 0}, {"outputDir", ""}}},
                 {"result", {{"textPath", result.value("textPath", "")}, {"jsonPath", result.value("jsonPath", "")}}}};
    if (subtitles) {
      item["result"]["srtPath"] = result.value("srtPath", "");
      item["result"]["vttPath"] = result.value("vttPath", "");
    }
    auto listed = app.SaveJobs(json::array({item}));
    EXPECT_TRUE(listed) << listed.error().message();
    return result;
  }

  TempDir tmp;
  EnvGuard cfg;
  EnvGuard tmpdir;
  FakeTools fake;
  EnvGuard whisper;
  std::string media;
  tools::Resolver resolver;
  media::FFmpeg ffmpeg{resolver};
  engine::whispercpp::WhisperCpp engine{resolver, ffmpeg};
  MemoryShell shell;
  App app;
};

std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(RemoveRepeatsTest, RewritesOnlyTheRunsOwnFilesWithoutTheLoopedPassage) {
  const struct Case {
    const char* what;
    bool subtitles;
  } cases[] = {{"with subtitles", true}, {"text and JSON alone, the user's own subtitles beside", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string input = writeMedia(media, std::string(c.subtitles ? "with" : "without") + ".mp3");
    const std::string base = input.substr(0, input.rfind('.')) + ".transcript";
    // Files of the user's that share the run's name; the run that writes no subtitles
    // leaves them be, and so must the rewrite.
    std::map<std::string, std::string> theirs;
    if (!c.subtitles) {
      theirs[base + ".srt"] = "1\n00:00:00,000 --> 00:00:01,000\nMy own cue.\n\n";
      theirs[base + ".vtt"] = "WEBVTT\n\nmine\n";
    }
    theirs[media + "/notes.txt"] = "Thank you. Thank you. Thank you.\n";
    for (const auto& [p, data] : theirs) ASSERT_TRUE(fs::writeFile(p, data));

    const json result = transcribe(input, c.subtitles);
    ASSERT_EQ(result.value("textPath", ""), base + ".txt") << result.dump();
    EXPECT_EQ(result["repeats"], json::parse(R"([{"firstSegment":1,"lastSegment":3,"startMs":2000,"endMs":8000},
                                                 {"firstSegment":5,"lastSegment":5,"startMs":10000,"endMs":12000}])"));

    std::vector<std::string> own{base + ".txt", base + ".json"};
    if (c.subtitles) own.insert(own.end(), {base + ".srt", base + ".vtt"});
    // A reader that opened a file before the save keeps the whole old file: each is
    // replaced by a new one, never written over in place.
    std::map<std::string, std::string> before;
    for (const auto& f : own) {
      before[f] = readAll(f);
      ASSERT_EQ(count(before[f], "Thank you."), 3u) << f;
      ASSERT_EQ(::link(f.c_str(), (f + ".held").c_str()), 0) << f;
    }

    auto saved = app.SaveTranscript({base + ".txt", kKept});
    ASSERT_TRUE(saved) << saved.error().message();
    ASSERT_TRUE(saved->Saved) << saved->Message;

    EXPECT_EQ(readAll(base + ".txt"), "Welcome to the show.\nThank you.\nGoodbye.\nSee you,\n");
    EXPECT_EQ(output::ParseWhisperJSON(base + ".json").value(), kKept);
    EXPECT_TRUE(engine::FindRepeats(output::ParseWhisperJSON(base + ".json").value()).empty());
    EXPECT_EQ(json::parse(readAll(base + ".json"))["model"]["type"], "base") << "the tool's other fields stay";
    for (const auto& f : own) {
      const std::string now = readAll(f);
      EXPECT_EQ(count(now, "Thank you."), 1u) << f << ":\n" << now;
      EXPECT_EQ(count(now, "see you"), 0u) << f << ":\n" << now;
      EXPECT_EQ(readAll(f + ".held"), before[f]) << f;
      ::unlink((f + ".held").c_str());
    }
    if (c.subtitles) {
      EXPECT_EQ(count(readAll(base + ".srt"), " --> "), kKept.size());
      EXPECT_TRUE(readAll(base + ".vtt").starts_with("WEBVTT\n")) << readAll(base + ".vtt");
    }
    for (const auto& [p, data] : theirs) EXPECT_EQ(readAll(p), data) << p;
    EXPECT_TRUE(entriesWithPrefix(media, ".").empty()) << "nothing staged left";
    EXPECT_EQ(app.LoadSession().value()["jobs"][0]["edited"], true);
  }
}

}  // namespace
}  // namespace lq::backend::test

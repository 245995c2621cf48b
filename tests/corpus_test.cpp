// Real files as people have them, made here with ffmpeg, through the real tools and the
// generated test model: each row either transcribes or fails with its kind and sentence.
// One row per behaviour; a row may hold several files that must behave alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/whispercpp/whispercpp.hpp"
#include "core/media/ffmpeg.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "tests/support.hpp"

using namespace lq;
using lq::test::EnvGuard;

namespace {

// ffmpeg inputs: two seconds of picture, and of sound.
const std::vector<std::string> kPicture = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2"};
// Each list is a complete ffmpeg input, so kPicture + kSound makes the picture input 0 and the
// sound input 1.
const std::vector<std::string> kSound = {"-f", "lavfi", "-i", "sine=frequency=300:duration=2"};

// Takes the left list by value and appends to it, so a chain of + builds one command line in the
// order written. The order matters: ffmpeg applies options to the file that follows them, so
// inputs come first and codecs after.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct File {
  // The extension chooses the container unless args name one with -f, and it is also the name the
  // messages are expected to quote.
  std::string name;
  std::vector<std::string> args;  // ffmpeg's, without the output; empty: made by `write`
  std::string write = "";         // the file's bytes, when not made by ffmpeg
  // A divisor, not a size: 2 keeps the first half, so 9001 bytes become 4500.
  std::int64_t keepBytes = 0;     // cut the made file to this share: 0 whole, else 1/keepBytes
};

struct Row {
  const char* behaviour;
  std::vector<File> files;
  // Empty kind: transcribes. Otherwise the problem's name and the start of the message.
  std::string kind = "";
  // Compared as a prefix, so a row can stop where the wording varies, as after "ffmpeg failed:
  // wrote ".
  std::string message = "";
  // Counted from one: the second of two tracks is 2, and 0 is expected of a file with a single
  // track.
  int soundTrack = 0;  // the track a transcribed file reports, when it has several
};

// Gives the test a private folder for models, made media and temporary files, and an engine that
// is led to them through environment variables.
class Corpus : public ::testing::Test {
 protected:
  void SetUp() override {
    LQ_REQUIRE_REAL_TOOLS();
    // A fatal failure in SetUp keeps the test body from running, so no row is tried without its
    // folders or model.
    ASSERT_TRUE(fs::mkdirAll(dir / "models", 0755));
    ASSERT_TRUE(fs::mkdirAll(dir / "tmp", 0700));
    // The file is named for the model that the test later asks for as "tiny".
    RunResult m = runCombined(Context::background(), test::testModelTool(), {dir / "models/ggml-tiny.bin"});
    ASSERT_TRUE(m.status) << m.output;
  }
  // Makes one input file and returns its path. Failures are recorded with EXPECT because the fatal
  // ASSERT macros cannot be used in a function that returns a value; the caller therefore goes on
  // even when the file was not made.
  std::string make(const File& f) {
    const std::string out = dir / f.name;
    if (f.args.empty()) {
      EXPECT_TRUE(fs::writeFile(out, f.write));
      return out;
    }
    // The output path goes last, after the options that apply to it. At log level error the
    // captured output is free of progress text, which keeps a failure message readable.
    RunResult r = runCombined(Context::background(), test::realToolDir() + "/ffmpeg",
                              std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-y"} + f.args + std::vector{out});
    EXPECT_TRUE(r.status) << f.name << ": " << r.output;
    // The cut is made on the finished file, not by asking ffmpeg for less, so the container is
    // broken off in the middle. An mp4 written this way has its index at the end and loses it,
    // while an mp3 stays readable up to the cut.
    if (f.keepBytes > 0) {
      std::string whole = fs::readFile(out).value_or("");
      EXPECT_TRUE(fs::writeFile(out, whole.substr(0, whole.size() / static_cast<std::size_t>(f.keepBytes))));
    }
    return out;
  }
  // Declared first because e3 and e4 build their values from it. Members are destroyed in reverse,
  // so the engine goes first, then the environment is restored, and the folder is removed last.
  test::TempDir dir;
  // Unset, so that a setting in the tester's own environment cannot steer the run.
  EnvGuard e1{"TRANSCRIBER_FFMPEG", std::nullopt};
  EnvGuard e2{"TRANSCRIBER_WHISPER", std::nullopt};
  EnvGuard e3{"TRANSCRIBER_MODELS", dir / "models"};
  // Temporary files land in a folder of their own, where the end of the test can look for
  // leftovers.
  EnvGuard e4{"TMPDIR", dir / "tmp"};
  tools::Resolver resolver;
  media::FFmpeg ffmpeg{resolver};
  engine::whispercpp::WhisperCpp engine{resolver, ffmpeg};
};

}  // namespace

// Makes each file just before it is used, runs it through the one shared engine, and then checks
// either the transcript or the error, depending on whether the row names a kind.
TEST_F(Corpus, EveryFileTranscribesOrSaysWhy) {
  const std::vector<std::string> aac = {"-c:a", "aac"};
  const Row rows[] = {
      {"sound only: the common audio types",
       {{"a.mp3", kSound}, {"a.wav", kSound}, {"a.flac", kSound}, {"a.aac", kSound + aac},
        {"a.opus", kSound + std::vector<std::string>{"-c:a", "libopus"}},
        {"a.oga", kSound + std::vector<std::string>{"-c:a", "libvorbis"}},
        {"A.OGG", kSound + std::vector<std::string>{"-c:a", "libvorbis"}}, {"a.aiff", kSound},
        {"a.caf", kSound + std::vector<std::string>{"-c:a", "pcm_s16le"}},
        {"a.wma", kSound + std::vector<std::string>{"-c:a", "wmav2"}},
        {"a.wv", kSound + std::vector<std::string>{"-c:a", "wavpack"}},
        {"a.mka", kSound + std::vector<std::string>{"-c:a", "flac"}},
        {"alac.m4a", kSound + std::vector<std::string>{"-c:a", "alac"}},
        {"a.m4b", kSound + aac + std::vector<std::string>{"-f", "ipod"}}}},
      {"picture and sound: the common video types",
       {{"v.mp4", kPicture + kSound + std::vector<std::string>{"-c:v", "libx264", "-pix_fmt", "yuv420p"} + aac},
        {"v.mov", kPicture + kSound + std::vector<std::string>{"-c:v", "mpeg4"} + aac},
        {"v.m4v", kPicture + kSound + std::vector<std::string>{"-c:v", "mpeg4", "-c:a", "aac", "-f", "mp4"}},
        {"v.3gp", kPicture + kSound + std::vector<std::string>{"-c:v", "mpeg4"} + aac},
        {"v.mkv", kPicture + kSound + std::vector<std::string>{"-c:v", "mpeg4", "-c:a", "libvorbis"}},
        {"v.webm", kPicture + kSound + std::vector<std::string>{"-c:v", "libvpx", "-c:a", "libopus"}},
        {"v.avi", kPicture + kSound + std::vector<std::string>{"-c:v", "mpeg4", "-c:a", "libmp3lame"}},
        {"v.wmv", kPicture + kSound + std::vector<std::string>{"-c:v", "wmv2", "-c:a", "wmav2"}},
        {"v.asf", kPicture + kSound + std::vector<std::string>{"-c:v", "wmv2", "-c:a", "wmav2"}},
        {"v.flv", kPicture + kSound + std::vector<std::string>{"-c:v", "flv", "-c:a", "libmp3lame", "-ar", "44100"}},
        {"v.ts", kPicture + kSound + std::vector<std::string>{"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}},
        {"v.MTS", kPicture + kSound + std::vector<std::string>{"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}},
        {"v.m2ts", kPicture + kSound + std::vector<std::string>{"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}},
        {"v.mpg", kPicture + kSound + std::vector<std::string>{"-c:v", "mpeg1video", "-c:a", "mp2", "-f", "mpeg"}}}},
      {"the sound ends seconds before the picture",
       {{"early.mp4", std::vector<std::string>{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=8"} + kSound +
                          std::vector<std::string>{"-c:v", "mpeg4"} + aac}}},
      {"the sound starts seconds after the picture",
       {{"late.mp4", std::vector<std::string>{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=8", "-itsoffset",
                                              "6"} +
                         kSound + std::vector<std::string>{"-map", "0:v", "-map", "1:a", "-c:v", "mpeg4"} + aac}}},
      {"several sound tracks: the default one, and the result says which",
       {{"tracks.mkv", kSound + std::vector<std::string>{"-f", "lavfi", "-i", "sine=frequency=500:duration=2", "-map", "0",
                                                          "-map", "1", "-c:a", "libvorbis", "-metadata:s:a:0",
                                                          "language=eng", "-metadata:s:a:1", "language=fra",
                                                          "-disposition:a:0", "0", "-disposition:a:1", "default"}}},
       "", "", 2},
      {"a file of 0.3 s", {{"short.wav", {"-f", "lavfi", "-i", "sine=frequency=300:duration=0.3"}}}},
      {"a video without sound", {{"Screen capture.mp4", kPicture + std::vector<std::string>{"-c:v", "mpeg4"}}},
       "no_sound", "Screen capture.mp4 has no sound track"},
      {"not media, named .mp3", {{"Not really audio.mp3", {}, "Just some notes, not a recording.\n"}},
       "not_media", "could not read duration of Not really audio.mp3:\n"},
      {"a video cut in half", {{"cut.mp4", kPicture + kSound + std::vector<std::string>{"-c:v", "mpeg4"} + aac, "", 2}},
       "damaged", "could not read duration of cut.mp4:\n"},
      {"sound cut in half", {{"cut.mp3", {"-f", "lavfi", "-i", "sine=frequency=300:duration=8"}, "", 2}},
       "damaged", "ffmpeg failed: wrote "},
  };
  // Counts across all rows, so each job has its own id: corpus-1, corpus-2 and so on.
  int n = 0;
  for (const auto& row : rows) {
    for (const auto& file : row.files) {
      SCOPED_TRACE(std::string(row.behaviour) + ": " + file.name);
      const std::string input = make(file);
      auto outcome = test::collect(
          engine.Transcribe(Context::background(), "corpus-" + std::to_string(++n), {.InputPath = input, .ModelName = "tiny"}));
      if (row.kind.empty()) {
        // Fatal, because the result is dereferenced next; it ends the whole test, so later rows
        // are not tried.
        ASSERT_TRUE(outcome.result) << (outcome.error ? outcome.error->message() : "no outcome");
        // The made sound is a plain tone, so the phrase comes from the generated model, not from
        // speech; finding it shows that the file got all the way through.
        EXPECT_NE(outcome.result->Text.find("Hello world."), std::string::npos) << outcome.result->Text;
        EXPECT_EQ(outcome.result->SoundTrack, row.soundTrack);
        // Only the row with two tracks gets here. It takes the default flag off the first, English
        // track and puts it on the second, French one, so a choice of simply the first track would
        // fail.
        if (row.soundTrack) {
          EXPECT_EQ(outcome.result->SoundTracks, 2);
          EXPECT_EQ(outcome.result->SoundTrackLanguage, "fra");
        }
        continue;
      }
      ASSERT_TRUE(outcome.error) << "transcribed";
      EXPECT_EQ(problemName(outcome.error->problem()), row.kind) << outcome.error->message();
      // rfind from position 0 can match only at the very start, so this tests for a prefix.
      EXPECT_EQ(outcome.error->message().rfind(row.message, 0), 0u) << outcome.error->message();
      // What the list hears when the file is added: refused as early, for the same reason.
      auto facts = ffmpeg.Probe(Context::background(), input);
      // A silent video probes well and merely lists no sound, whereas a file whose duration cannot
      // be read must already fail here with the same kind. The cut mp3 matches neither branch: its
      // message starts with "ffmpeg failed", so nothing is asked of its probe.
      if (row.kind == "no_sound") {
        ASSERT_TRUE(facts);
        EXPECT_TRUE(facts->sound.empty());
      } else if (row.message.starts_with("could not read")) {
        ASSERT_FALSE(facts);
        EXPECT_EQ(problemName(facts.error().problem()), row.kind);
      }
    }
  }
  // Checked once after all rows, so it covers the failed jobs as well as those that transcribed.
  EXPECT_TRUE(test::entriesWithPrefix(dir / "tmp", "lumenquill-").empty());
}

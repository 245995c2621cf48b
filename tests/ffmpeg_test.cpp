#include <gtest/gtest.h>

#include "core/media/ffmpeg.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "tests/support.hpp"

using namespace lq;
using lq::test::EnvGuard;

TEST(ParseDuration, Patterns) {
  struct Case {
    std::string text;
    bool ok;
    std::int64_t ms;
  } cases[] = {
      {"  Duration: 01:02:03.45, start: 0.000000, bitrate: 128 kb/s", true, 3723450},
      {"Duration:00:00:05.00", true, 5000},
      {"Duration: 123:00:00.00", true, 123LL * 3600 * 1000},
      {"Duration:\t\n 00:00:01.99", true, 1990},
      {"Duration: N/A, bitrate: N/A", false, 0},
      {"Duration: 00:00:01.5", false, 0},
      {"Duration: N/A\nDuration: 00:00:02.00\nDuration: 00:00:09.00", true, 2000},
      {"duration: 00:00:02.00", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    std::int64_t ms = -1;
    EXPECT_EQ(media::parseDuration(c.text, ms), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(ms, c.ms) << c.text;
  }
}

namespace {
class FakeFFmpeg : public ::testing::Test {
 protected:
  // Records its arguments one per line, prints `out`, exits with `status`.
  void fake(const std::string& out, int status, const std::string& extra = "") {
    test::writeScript(tool, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + (dir / "args") + "\"\n" + extra +
                                "printf '%s' '" + out + "'\nexit " + std::to_string(status) + "\n");
  }
  test::TempDir dir;
  std::string tool = dir / "ffmpeg";
  EnvGuard env{"TRANSCRIBER_FFMPEG", tool};
  tools::Resolver resolver;
  media::FFmpeg ff{resolver};
  Context ctx = Context::background();
};
}  // namespace

TEST_F(FakeFFmpeg, ProbeArgumentsAndIgnoredStatus) {
  fake("Input #0\n  Duration: 00:01:00.00, start\nAt least one output file must be specified\n", 1);
  EXPECT_EQ(ff.DurationMs(ctx, "/a/-b c/'t'.mp4").value(), 60000);
  EXPECT_EQ(test::readLines(dir / "args"), (std::vector<std::string>{"-hide_banner", "-i", "/a/-b c/'t'.mp4"}));
}

TEST_F(FakeFFmpeg, ProbeFailureNamesFileAndCarriesOutput) {
  fake("x: Invalid data found\n  Duration: N/A\n", 1);
  auto r = ff.DurationMs(ctx, "/a/b/talk.mp4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "could not read duration of talk.mp4:\nx: Invalid data found\n  Duration: N/A\n");
}

TEST_F(FakeFFmpeg, ConversionArgumentsAndOutputPath) {
  fake("", 0);
  auto r = ff.ToWav16kMono(ctx, "/a/b/talk.mp4", dir.path() + "//x/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, dir / "x/talk.mp4.16kmono.wav");
  EXPECT_GE(r->elapsedMs, 0);
  EXPECT_EQ(test::readLines(dir / "args"),
            (std::vector<std::string>{"-y", "-i", "/a/b/talk.mp4", "-vn", "-ac", "1", "-ar", "16000", "-c:a",
                                      "pcm_s16le", dir / "x/talk.mp4.16kmono.wav"}));
}

TEST_F(FakeFFmpeg, ConversionFailureWrapsCauseAndOutput) {
  fake("Unknown encoder\nConversion failed!\n", 1);
  auto r = ff.ToWav16kMono(ctx, "/a/talk.mp4", dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ffmpeg failed: exit status 1\nUnknown encoder\nConversion failed!\n");
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->code(), 1);
}

TEST_F(FakeFFmpeg, CancelledBeforeStart) {
  fake("Duration: 00:00:01.00", 0);
  Context c = ctx.child();
  c.cancel();
  auto p = ff.DurationMs(c, "/a/talk.mp4");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "could not read duration of talk.mp4:\n");
  auto w = ff.ToWav16kMono(c, "/a/talk.mp4", dir.path());
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "ffmpeg failed: context canceled\n");
  EXPECT_TRUE(w.error().canceled());
  EXPECT_FALSE(fs::exists(dir / "args")) << "tool must not start";
}

TEST_F(FakeFFmpeg, MissingToolIsTheLocatorsError) {
  EnvGuard unset("TRANSCRIBER_FFMPEG", std::nullopt);
  tools::Resolver r(dir / "nowhere");
  media::FFmpeg f(r);
  auto p = f.DurationMs(ctx, "/a/t.mp3");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message().rfind("ffmpeg not found at ", 0), 0u) << p.error().message();
  EXPECT_EQ(f.ToWav16kMono(ctx, "/a/t.mp3", dir.path()).error().message(), p.error().message());
}

namespace {
// Real ffmpeg on inputs it makes itself.
class RealFFmpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    LQ_REQUIRE_REAL_TOOLS();
  }
  std::string make(const std::string& name, const std::vector<std::string>& lavfi) {
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y"};
    args.insert(args.end(), lavfi.begin(), lavfi.end());
    args.push_back(dir / name);
    RunResult r = runCombined(Context::background(), test::realToolDir() + "/ffmpeg", args);
    EXPECT_TRUE(r.status) << r.output;
    return dir / name;
  }
  test::TempDir dir;
  EnvGuard env{"TRANSCRIBER_FFMPEG", std::nullopt};
  tools::Resolver resolver;
  media::FFmpeg ff{resolver};
};
}  // namespace

TEST_F(RealFFmpeg, ProbeAndConvertMp3AndVideo) {
  std::string mp3 = make("tone ü '1'.mp3", {"-f", "lavfi", "-i", "sine=frequency=440:duration=3"});
  std::string mp4 = make("-clip.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-f", "lavfi",
                                       "-i", "sine=frequency=300:duration=2", "-shortest", "-pix_fmt", "yuv420p"});
  struct Case {
    std::string input;
    std::int64_t approxMs;
  } cases[] = {{mp3, 3000}, {mp4, 2000}};
  for (const auto& c : cases) {
    auto d = ff.DurationMs(Context::background(), c.input);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_NEAR(static_cast<double>(*d), static_cast<double>(c.approxMs), 100) << c.input;
    auto w = ff.ToWav16kMono(Context::background(), c.input, dir / "out");
    ASSERT_FALSE(w) << "output folder does not exist yet";
    ASSERT_TRUE(fs::mkdirAll(dir / "out", 0700));
    w = ff.ToWav16kMono(Context::background(), c.input, dir / "out");
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(w->path, dir / ("out/" + path::base(c.input) + ".16kmono.wav"));
    std::string wav = test::readAll(w->path);
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 4), "WAVE");
    auto u16 = [&](std::size_t off) { return (unsigned char)wav[off] | ((unsigned char)wav[off + 1] << 8); };
    auto u32 = [&](std::size_t off) { return u16(off) | (u16(off + 2) << 16); };
    EXPECT_EQ(u16(20), 1) << "PCM";
    EXPECT_EQ(u16(22), 1) << "mono";
    EXPECT_EQ(u32(24), 16000) << "sample rate";
    EXPECT_EQ(u16(34), 16) << "bits";
    fs::removeAll(dir / "out");
  }
}

TEST_F(RealFFmpeg, NotMediaFails) {
  ASSERT_TRUE(fs::writeFile(dir / "notes.mp3", "just text"));
  auto d = ff.DurationMs(Context::background(), dir / "notes.mp3");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message().rfind("could not read duration of notes.mp3:\n", 0), 0u);
  auto w = ff.ToWav16kMono(Context::background(), dir / "notes.mp3", dir.path());
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message().rfind("ffmpeg failed: exit status ", 0), 0u) << w.error().message();
}

/*
 * Tests how the media code drives ffmpeg: the command lines it builds, how it reads the listing
 * the tool prints, and which failures it reports. Two parsers are tested on plain text. One
 * fixture puts a shell script in the tool's place through TRANSCRIBER_FFMPEG, so a test chooses
 * output, exit status and timing, then reads the files the script left to see what was run. The
 * other runs a real ffmpeg on inputs it generates. Many error texts are compared word for word, so
 * rewording a message in the media code breaks tests here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/media/ffmpeg.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "tests/support.hpp"

using namespace lq;
using lq::test::EnvGuard;

// 01:02:03.45 is 3600000 + 120000 + 3000 + 450 = 3723450 ms. The fraction needs two digits, hours
// may have three, and white space around the colon's right side is free. Case matters. A text with
// several durations gives the first one that has figures, so N/A is passed over and the 9 s is not
// reached.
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
    // After a refusal the value of ms is not checked, so callers should not count on it.
    if (c.ok) {
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
}

namespace {
// Members are built from top to bottom and destroyed in reverse: the folder comes first because
// the tool's path lies in it, and the variable is set before the resolver and ff exist. The script
// itself is written later, by the test.
class FakeFFmpeg : public ::testing::Test {
 protected:
  // Records its arguments one per line, prints `out`, exits with `status`.
  void fake(const std::string& out, int status, const std::string& extra = "") {
    // The arguments are saved before anything else, so a missing args file proves the tool was not
    // started; each start overwrites the file. The text of out stands between single quotes in the
    // script and must not contain one. If extra ends in exec, the shell is replaced and neither
    // the output nor the exit status below it is reached.
    test::writeScript(tool, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + (dir / "args") + "\"\n" + extra +
                                "printf '%s' '" + out + "'\nexit " + std::to_string(status) + "\n");
  }
  // A media file to hand over; the fake never reads it.
  std::string media(const std::string& p) {
    EXPECT_TRUE(fs::mkdirAll(path::dir(p), 0700));
    EXPECT_TRUE(fs::writeFile(p, "media"));
    return p;
  }
  // Writes 2 s of 16 kHz mono 16-bit audio after the header to the last argument.
  static constexpr const char* kWriteWav = "for a in \"$@\"; do last=\"$a\"; done; head -c 64044 /dev/zero > \"$last\"\n";
  test::TempDir dir;
  std::string tool = dir / "ffmpeg";
  EnvGuard env{"TRANSCRIBER_FFMPEG", tool};
  tools::Resolver resolver;
  media::FFmpeg ff{resolver};
  Context ctx = Context::background();
};
}  // namespace

// Given an input and no output file, ffmpeg prints its listing and then exits with an error, so a
// probe has to succeed on status 1. The quotes and the space in the path show that it arrives as
// one argument, with no shell in between.
TEST_F(FakeFFmpeg, ProbeArgumentsAndIgnoredStatus) {
  fake("Input #0\n  Duration: 00:01:00.00, start\nAt least one output file must be specified\n", 1);
  std::string in = media(dir / "-b c/'t'.mp4");
  EXPECT_EQ(ff.DurationMs(ctx, in).value(), 60000);
  EXPECT_EQ(test::readLines(dir / "args"), (std::vector<std::string>{"-hide_banner", "-i", "file:" + in}));
}

TEST_F(FakeFFmpeg, InputsOnlyEverReadAsFiles) {
  // Relative names that the tool would otherwise take as its protocols.
  fake("Duration: 00:00:01.00", 1);
  test::TempDir cwd;
  char old[4096];
  ASSERT_TRUE(::getcwd(old, sizeof old));
  // The names below are relative, so the process itself must stand in the folder. The working
  // directory is shared by the whole process and is put back at the end.
  ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
  for (std::string name : {"concat:a.mp3|b.mp3", "pipe:0.mp3", "-i.mp3"}) {
    ASSERT_TRUE(fs::writeFile(cwd / name, "x"));
    ASSERT_TRUE(ff.DurationMs(ctx, name)) << name;
    EXPECT_EQ(test::readLines(dir / "args")[2], "file:" + (cwd / name));
  }
  ASSERT_EQ(::chdir(old), 0);
}

TEST_F(FakeFFmpeg, NotRegularFilesRefusedBeforeTheToolRuns) {
  // The fake would give a good answer, so a refusal can only come from the check made before it.
  fake("Duration: 00:00:01.00", 1);
  // Opening a pipe that has no writer blocks, so the kind of file has to be found out without
  // opening it for reading.
  ASSERT_EQ(::mkfifo((dir / "x.mp3").c_str(), 0600), 0);
  ASSERT_TRUE(fs::mkdirAll(dir / "folder.mp3", 0700));
  struct Case {
    std::string path, message;
  } cases[] = {
      {dir / "x.mp3", dir / "x.mp3" + ": not a media file but a named pipe"},
      {dir / "folder.mp3", dir / "folder.mp3" + ": not a media file but a folder"},
      {"/dev/null", "/dev/null: not a media file but a device"},
  };
  // Probe and conversion must refuse with the same words, without the prefixes they put before
  // failures of the tool.
  for (const auto& c : cases) {
    auto d = ff.DurationMs(ctx, c.path);
    ASSERT_FALSE(d) << c.path;
    EXPECT_EQ(d.error().message(), c.message);
    auto w = ff.ToWav16kMono(ctx, c.path, dir.path());
    ASSERT_FALSE(w) << c.path;
    EXPECT_EQ(w.error().message(), c.message);
  }
  EXPECT_FALSE(fs::exists(dir / "args")) << "tool must not start";
}

TEST_F(FakeFFmpeg, ProbeThatDoesNotAnswerFailsAndItsToolIsGone) {
  // exec keeps the process id, so the number the shell wrote as $$ is that of the sleep.
  fake("", 0, "echo $$ > \"" + (dir / "pid") + "\"; exec sleep 600\n");
  media::FFmpeg quick(resolver, std::chrono::milliseconds(200));
  auto d = quick.DurationMs(ctx, media(dir / "talk.mp3"));
  ASSERT_FALSE(d);
  // The limit of 200 ms is reported as 0.2 s. The text ends in a colon and a newline because the
  // tool's output follows there, and here it is empty.
  EXPECT_EQ(d.error().message(), "could not read duration of talk.mp3: no answer within 0.2 s:\n");
  // Checked right after the call: the tool must have ended by the time DurationMs returns, not
  // some time later.
  EXPECT_FALSE(test::processAlive(std::stoi(test::readAll(dir / "pid"))));
}

TEST_F(FakeFFmpeg, ProbeFailureNamesFileAndCarriesOutput) {
  fake("x: Invalid data found\n  Duration: N/A\n", 1);
  auto r = ff.DurationMs(ctx, media(dir / "talk.mp4"));
  ASSERT_FALSE(r);
  // The message has the file's base name, not its path, and the output unchanged. N/A counts as no
  // duration.
  EXPECT_EQ(r.error().message(), "could not read duration of talk.mp4:\nx: Invalid data found\n  Duration: N/A\n");
}

TEST_F(FakeFFmpeg, ConversionArgumentsAndOutputPath) {
  ASSERT_TRUE(fs::mkdirAll(dir / "x", 0700));
  fake("", 0, kWriteWav);
  std::string in = media(dir / "b/talk.mp4");
  // The doubled and trailing slashes must not show up in the resulting path.
  auto r = ff.ToWav16kMono(ctx, in, dir.path() + "//x/");
  ASSERT_TRUE(r) << r.error().message();
  // The input's extension stays in the name, so talk.mp4 and talk.mp3 converted into one folder do
  // not overwrite each other.
  EXPECT_EQ(r->path, dir / "x/talk.mp4.16kmono.wav");
  EXPECT_GE(r->elapsedMs, 0);
  // Without -y the tool would ask before replacing an existing file. -vn leaves out the picture,
  // and the rest fixes mono, 16 kHz and 16 bits. The output path comes last, which kWriteWav
  // relies on to find it.
  EXPECT_EQ(test::readLines(dir / "args"),
            (std::vector<std::string>{"-y", "-i", "file:" + in, "-vn", "-ac", "1", "-ar", "16000", "-c:a",
                                      "pcm_s16le", dir / "x/talk.mp4.16kmono.wav"}));
}

// Exit status 0 is not enough: the WAV must exist, be long enough, and the output must not report
// a write error.
TEST_F(FakeFFmpeg, ConversionThatExitsZeroButFailed) {
  // kWriteWav writes 2 s of audio.
  struct Case {
    const char* name;
    std::string out, extra;
    // 0 means the length is unknown and is not held against the WAV. Otherwise a small shortfall
    // passes and a large one fails: 2.0 s for 2.9 s is accepted, 2.0 s for 10.0 s is not.
    std::int64_t expectedMs;
    // The reason is the offending line of output alone. A carriage return ends a line too, so in
    // the trailer case the progress text before it is left out.
    std::string why;  // empty: success
  } cases[] = {
      {"full length", "", kWriteWav, 2000, ""},
      {"a little short", "", kWriteWav, 2900, ""},
      {"unknown length", "", kWriteWav, 0, ""},
      {"far too short", "", kWriteWav, 10000, "wrote 2.0 s of audio of 10.0 s"},
      {"nothing written", "", "", 2000, "stat " + (dir / "talk.mp4.16kmono.wav") + ": no such file or directory"},
      {"disk full", "Error closing file " + (dir / "w.wav") + ": No space left on device\n", kWriteWav, 2000,
       "Error closing file " + (dir / "w.wav") + ": No space left on device"},
      {"trailer", "size=0kB time=00:00:00.00\r[out#0/wav] Error writing trailer: Input/output error\n", kWriteWav,
       2000, "[out#0/wav] Error writing trailer: Input/output error"},
      // The tool's closing figure is what the WAV must hold, whatever the container says.
      {"sound ends before the picture", "video:0kB audio:63kB subtitle:0kB\n", kWriteWav, 0, ""},
      {"less on disk than the tool wrote", "time=00:00:10.01\rvideo:0kB audio:313KiB\n", kWriteWav, 0,
       "wrote 2.0 s of audio of 10.0 s"},
  };
  std::string in = media(dir / "talk.mp4");
  // The script writes 64044 bytes: a 44-byte header and 64000 bytes of sound, at 32000 a second
  // exactly 2.0 s. A closing figure of 63kB is 64512 bytes, near enough to that; 313KiB is 320512
  // bytes, or 10.0 s, so the WAV lacks 8 s although no length was passed in.
  for (const auto& c : cases) {
    // A WAV left by the case before would let the one that writes nothing pass.
    fs::removeAll(dir / "talk.mp4.16kmono.wav");
    fake(c.out, 0, c.extra);
    auto r = ff.ToWav16kMono(ctx, in, dir.path(), c.expectedMs);
    if (c.why.empty()) {
      // The text after << is evaluated only when the check fails, so error() is not called on a
      // success.
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), "ffmpeg failed: " + c.why + "\n" + c.out) << c.name;
    }
  }
}

TEST(ParseStreams, SoundTracksAndPicture) {
  struct Case {
    const char* name;
    std::string text;
    // An "und" language is stored as empty. Streams of a second input are left out: the last line
    // of the cover art case would otherwise make picture true.
    std::vector<std::pair<int, std::string>> sound;  // stream, language
    // An index into sound, not a stream number. In the cover art case the tracks are streams 0 and
    // 2, and index 1 would mean stream 2.
    std::size_t chosen;
    bool picture;
  } cases[] = {
      {"video without sound",
       "  Stream #0:0[0x1](und): Video: h264 (High), yuv420p, 64x48, 10 fps (default)\n", {}, 0, true},
      {"second track is the default",
       "  Stream #0:0(eng): Audio: aac (LC), 44100 Hz, mono, fltp\n"
       "  Stream #0:1(fra): Audio: aac (LC), 44100 Hz, mono, fltp (default)\n",
       {{0, "eng"}, {1, "fra"}}, 1, false},
      {"cover art is no picture; no default: the first",
       "  Stream #0:0: Audio: mp3, 44100 Hz\n  Stream #0:1: Video: mjpeg, 300x300 (attached pic)\n"
       "  Stream #0:2[0x3](und): Audio: aac\nInput #1\n  Stream #1:0: Video: h264\n",
       {{0, ""}, {2, ""}}, 0, false},
      {"no listing: one track of the tool's choice", "  Duration: 00:00:02.00\n", {{-1, ""}}, 0, false},
  };
  for (const auto& c : cases) {
    media::MediaFacts f;
    media::parseStreams(c.text, f);
    std::vector<std::pair<int, std::string>> got;
    for (const auto& t : f.sound) got.emplace_back(t.stream, t.language);
    EXPECT_EQ(got, c.sound) << c.name;
    // With no sound there is no track to choose, so chosen() is not asked.
    if (!f.sound.empty()) {
      EXPECT_EQ(f.chosen(), c.chosen) << c.name;
    }
    EXPECT_EQ(f.picture, c.picture) << c.name;
  }
}

// The exit status is 1 in each case, so the kind of problem is told from the output alone. The
// same "Invalid data" line means NotMedia by itself but Damaged after "moov atom not found",
// because then the container was recognised; the more specific line has to win.
TEST_F(FakeFFmpeg, ProbeFailureSaysWhatIsWrong) {
  struct Case {
    std::string out;
    Problem problem;
  } cases[] = {
      {"file:x: No such file or directory\n", Problem::Unreadable},
      {"file:x: Permission denied\n", Problem::PermissionDenied},
      {"[mov,mp4 @ 0x1] moov atom not found\nfile:x: Invalid data found when processing input\n", Problem::Damaged},
      {"[mp3 @ 0x1] Format mp3 detected only with low score of 1, misdetection possible!\nfile:x: Invalid argument\n",
       Problem::NotMedia},
      {"file:x: Invalid data found when processing input\n", Problem::NotMedia},
  };
  std::string in = media(dir / "talk.mp3");
  for (const auto& c : cases) {
    fake(c.out, 1);
    auto f = ff.Probe(ctx, in);
    ASSERT_FALSE(f) << c.out;
    EXPECT_EQ(f.error().message(), "could not read duration of talk.mp3:\n" + c.out);
    EXPECT_EQ(f.error().problem(), c.problem) << c.out;
  }
  // Here the refusal comes from the kind of file, yet callers see the same problem as for a file
  // with unusable contents.
  EXPECT_EQ(ff.Probe(ctx, "/dev/null").error().problem(), Problem::NotMedia);
}

TEST_F(FakeFFmpeg, ConversionFailureWrapsCauseAndOutput) {
  fake("Unknown encoder\nConversion failed!\n", 1);
  auto r = ff.ToWav16kMono(ctx, media(dir / "talk.mp4"), dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ffmpeg failed: exit status 1\nUnknown encoder\nConversion failed!\n");
  ASSERT_NE(r.error().cause(), nullptr);
  // The cause keeps the tool's exit status as its code, so a caller need not take it from the
  // text.
  EXPECT_EQ(r.error().cause()->code(), 1);
}

// One script plays both calls; "$1" tells them apart (-hide_banner: the probe).
TEST_F(FakeFFmpeg, ExtractProbesAndConvertsAtOnce) {
  // The conversion creates this file once it runs, and the probe waits for it. That proves the two
  // overlap without relying on timing.
  const std::string mark = dir / "converting";
  std::int64_t told = -1;
  // Writes a script with one branch for each call, then clears the mark and told, so nothing from
  // an earlier round can satisfy the next.
  auto extract = [&](const std::string& probe, const std::string& convert) {
    test::writeScript(tool, "if [ \"$1\" = -hide_banner ]; then\n" + probe + "\nelse\n" + convert + "\nfi\n");
    fs::removeAll(mark);
    told = -1;
    return ff.Extract(ctx, media(dir / "talk.mp3"), dir.path(), [&](std::int64_t ms) { told = ms; });
  };
  // Waits at most 200 × 0.05 s = 10 s. If the two calls were made one after the other, the mark
  // would not appear and the probe would fail with its own message instead of hanging.
  const std::string waitForConversion =
      "for i in $(seq 200); do [ -e '" + mark + "' ] && break; sleep 0.05; done; [ -e '" + mark +
      "' ] || { echo 'probe ran alone'; exit 1; }";

  // The probe only answers once the conversion is under way.
  auto r = extract(waitForConversion + "\necho '  Duration: 00:00:02.00'; exit 1",
                   std::string("touch '") + mark + "'\n" + kWriteWav);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->durationMs, 2000);
  // The callback passes on the probed length, the same value that the result holds.
  EXPECT_EQ(told, 2000);
  EXPECT_EQ(r->wav.path, dir / "talk.mp3.16kmono.wav");

  // A conversion that ends first is still held to the probed length.
  r = extract("sleep 0.3; echo '  Duration: 00:00:10.00'; exit 1", kWriteWav);
  // The conversion has already exited with 0 when the probe answers after 0.3 s. Its 2.0 s can be
  // judged only then, so success must wait for both.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ffmpeg failed: wrote 2.0 s of audio of 10.0 s\n");

  // A failed probe is the error, and it stops the conversion.
  r = extract(waitForConversion + "\necho 'Invalid data'; exit 1",
              "echo $$ > '" + (dir / "cpid") + "'; touch '" + mark + "'; exec sleep 600");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "could not read duration of talk.mp3:\nInvalid data\n");
  // Still the value set before the call: without a length the callback is not called.
  EXPECT_EQ(told, -1);
  // The script writes its id before it makes the mark, and the probe fails only after seeing the
  // mark, so the file is complete by now.
  EXPECT_FALSE(test::processAlive(std::stoi(test::readAll(dir / "cpid"))));

  // The probe's length, the conversion's failure.
  r = extract("echo '  Duration: 00:00:02.00'; exit 1", "echo 'Conversion failed!'; exit 1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ffmpeg failed: exit status 1\nConversion failed!\n");
}

TEST_F(FakeFFmpeg, ExtractCancelledStopsBothAndSaysSo) {
  // Both calls run this same script, so the ids are appended; a plain > would keep only one.
  test::writeScript(tool, "echo $$ >> '" + (dir / "pids") + "'; exec sleep 600\n");
  Context c = ctx.child();
  // Cancels only after two ids are on record, so both tools are running at that moment. The child
  // context keeps the fixture's own ctx uncancelled.
  std::thread canceller([&] {
    while (test::readLines(dir / "pids").size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c.cancel();
  });
  auto r = ff.Extract(c, media(dir / "talk.mp3"), dir.path());
  // Joined before the first ASSERT, which may return from the test: destroying a thread that is
  // still joinable ends the program.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().canceled()) << r.error().message();
  for (const auto& pid : test::readLines(dir / "pids")) EXPECT_FALSE(test::processAlive(std::stoi(pid)));
}

TEST_F(FakeFFmpeg, CancelledBeforeStart) {
  // The fake would answer properly with status 0, so both failures below come from the cancelled
  // context.
  fake("Duration: 00:00:01.00", 0);
  Context c = ctx.child();
  c.cancel();
  std::string in = media(dir / "talk.mp4");
  auto p = ff.DurationMs(c, in);
  ASSERT_FALSE(p);
  // The probe's text gives no reason here and ends where the output would follow; the conversion's
  // names the cancellation.
  EXPECT_EQ(p.error().message(), "could not read duration of talk.mp4:\n");
  auto w = ff.ToWav16kMono(c, in, dir.path());
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "ffmpeg failed: context canceled\n");
  EXPECT_TRUE(w.error().canceled());
  EXPECT_FALSE(fs::exists(dir / "args")) << "tool must not start";
}

TEST_F(FakeFFmpeg, MissingToolIsTheLocatorsError) {
  // Overrides the fixture's setting, which would otherwise lead the new resolver to the fixture's
  // path.
  EnvGuard unset("TRANSCRIBER_FFMPEG", std::nullopt);
  tools::Resolver r(dir / "nowhere");
  media::FFmpeg f(r);
  auto p = f.DurationMs(ctx, "/a/t.mp3");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message().rfind("ffmpeg not found at ", 0), 0u) << p.error().message();
  // The locator's error reaches the caller as it is from both calls, with no "ffmpeg failed" or
  // "could not read duration" before it.
  EXPECT_EQ(f.ToWav16kMono(ctx, "/a/t.mp3", dir.path()).error().message(), p.error().message());
}

namespace {
// Stands in for the tool over many inputs as the real one behaves: each input listed as
// it is opened, numbered in order, and a stop at the first it cannot read. The file's
// name says what it is: "<n>s" n seconds of sound, "bad" not media, "hang" a listing
// begun and never finished (while others are given too). Each run's inputs are
// appended to "runs", one line a run.
const std::string kManyInputs = R"(n=0; line=
while [ $# -gt 0 ]; do
  if [ "$1" = -i ]; then line="$line ${2##*/}"; fi; shift
done
echo "${line# }" >> "$RUNS"
set -- $line
total=$#
for name in "$@"; do
  case $name in
    bad*) printf '%s\n' "file:$name: Invalid data found when processing input"; exit 1 ;;
    hang*) if [ "$total" -gt 1 ]; then printf 'Input #%s, mp3, from '"'"'%s'"'"':\n  Duration: 00:00:0' $n "$name"; exec sleep 600; fi
           secs=7 ;;
    *) secs=${name%%s*} ;;
  esac
  printf 'Input #%s, mp3, from '"'"'%s'"'"':\n  Duration: 00:00:%02d.00, start: 0\n  Stream #%s:0: Audio: mp3\n' \
    $n "$name" "$secs" $n
  n=$((n + 1))
done
echo 'At least one output file must be specified'
exit 1
)";
}  // namespace

// Many inputs share one tool run, and the answers are compared with what separate probes would
// give. The tool stops at the first input it cannot read, so that file gets a run of its own for
// its exact error, and the files after it go into a fresh run.
TEST_F(FakeFFmpeg, ProbeEachListsManyInputsInOneRun) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    // With 1s, bad, 3s and 4s the first run lists only 1s and stops at bad. The second run is bad
    // alone, the third 3s and 4s: three runs for four files.
    std::vector<std::string> runs;     // the inputs of each tool run
    std::vector<std::string> answers;  // seconds, or the start of the error
  } cases[] = {
      {"one run for all", {"1s.mp3", "2s.mp3", "3s.mp3"}, {"1s.mp3 2s.mp3 3s.mp3"}, {"1", "2", "3"}},
      {"a file the tool stops at is probed alone, the rest in a new run",
       {"1s.mp3", "bad.mp3", "3s.mp3", "4s.mp3"},
       {"1s.mp3 bad.mp3 3s.mp3 4s.mp3", "bad.mp3", "3s.mp3 4s.mp3"},
       {"1", "could not read duration of bad.mp3:\nfile:bad.mp3: Invalid data", "3", "4"}},
      {"a failure last", {"1s.mp3", "bad.mp3"}, {"1s.mp3 bad.mp3", "bad.mp3"}, {"1", "could not read"}},
      {"one file is Probe's own run", {"5s.mp3"}, {"5s.mp3"}, {"5"}},
  };
  for (const auto& c : cases) {
    test::TempDir in;
    // The script appends to the file this variable names. Each case has its own folder, so the
    // list of runs starts empty.
    EnvGuard runs{"RUNS", in / "runs"};
    test::writeScript(tool, kManyInputs);
    std::vector<std::string> paths;
    for (const auto& f : c.files) paths.push_back(media(in / f));
    std::vector<std::string> got;
    std::vector<std::size_t> order;
    ff.ProbeEach(ctx, paths, [&](std::size_t i, Result<media::MediaFacts> r) {
      order.push_back(i);
      if (!r) {
        // Cut to the length of the expected text, so a case needs to spell out only the beginning
        // of the error.
        got.push_back(r.error().message().substr(0, c.answers[i].size()));
        EXPECT_EQ(r.error().problem(), Problem::NotMedia) << c.name;
        return;
      }
      got.push_back(std::to_string(r->durationMs / 1000));
      // A failed ASSERT leaves only this callback; the comparisons after ProbeEach still run.
      ASSERT_EQ(r->sound.size(), 1u) << c.name;
      // In the shared run the script prints the second file's track as Stream #1:0, and it must
      // still come back as stream 0.
      EXPECT_EQ(r->sound[0].stream, 0) << c.name << ": streams are counted within their own input";
    });
    EXPECT_EQ(got, c.answers) << c.name;
    std::vector<std::size_t> inOrder(c.files.size());
    for (std::size_t i = 0; i < inOrder.size(); ++i) inOrder[i] = i;
    // A file probed alone is reported before the ones after it, so here the callbacks keep the
    // order of the inputs.
    EXPECT_EQ(order, inOrder) << c.name;
    EXPECT_EQ(test::readLines(in / "runs"), c.runs) << c.name;
  }
}

TEST_F(FakeFFmpeg, ProbeEachCutShortTakesOnlyFinishedListings) {
  // The run is killed inside the second listing, which already shows a duration's
  // beginning: that file is probed again by itself, after the rest, rather than read
  // from half a line.
  test::TempDir in;
  EnvGuard runs{"RUNS", in / "runs"};
  test::writeScript(tool, kManyInputs);
  // The limit of 300 ms ends the first run while the script sleeps inside the listing of hang.mp3.
  media::FFmpeg quick(resolver, std::chrono::milliseconds(300));
  std::vector<std::string> paths = {media(in / "1s.mp3"), media(in / "hang.mp3"), media(in / "3s.mp3")};
  std::vector<std::pair<std::size_t, std::int64_t>> ms;
  quick.ProbeEach(ctx, paths, [&](std::size_t i, Result<media::MediaFacts> r) {
    ASSERT_TRUE(r) << r.error().message();
    ms.emplace_back(i, r->durationMs);
  });
  // Answers come in the order they are found, here 0, 2, 1, so a caller must go by the index and
  // not count the calls. The 7000 comes from the script's answer when hang.mp3 is its only input;
  // the half line "00:00:0" of the first run was not used.
  EXPECT_EQ(ms, (std::vector<std::pair<std::size_t, std::int64_t>>{{0, 1000}, {2, 3000}, {1, 7000}}));
  EXPECT_EQ(test::readLines(in / "runs"), (std::vector<std::string>{"1s.mp3 hang.mp3 3s.mp3", "3s.mp3", "hang.mp3"}));
}

TEST_F(FakeFFmpeg, ProbeEachRefusesWhatIsNoFileWithoutTheTool) {
  test::TempDir in;
  EnvGuard runs{"RUNS", in / "runs"};
  test::writeScript(tool, kManyInputs);
  ASSERT_TRUE(fs::mkdirAll(in / "folder.mp3", 0700));
  // A folder at the start and one in the middle: the second divides the files into two groups.
  std::vector<std::string> paths = {in / "folder.mp3", media(in / "1s.mp3"), media(in / "2s.mp3"), in / "folder.mp3",
                                    media(in / "4s.mp3")};
  std::vector<std::string> got;
  ff.ProbeEach(ctx, paths, [&](std::size_t, const Result<media::MediaFacts>& r) {
    got.push_back(r ? std::to_string(r->durationMs / 1000) : r.error().message());
  });
  const std::string folder = in / "folder.mp3" + ": not a media file but a folder";
  // Refusals take their place in the order of the inputs, and the same path given twice is
  // answered twice.
  EXPECT_EQ(got, (std::vector<std::string>{folder, "1", "2", folder, "4"}));
  // The folder at index 3 closes the group before it, so 4s.mp3 gets a run of its own instead of
  // joining the first two.
  EXPECT_EQ(test::readLines(in / "runs"), (std::vector<std::string>{"1s.mp3 2s.mp3", "4s.mp3"}));
}

TEST_F(FakeFFmpeg, ProbeEachCancelledAnswersEveryInput) {
  fake("", 0);
  Context c = ctx.child();
  c.cancel();
  std::vector<std::string> paths = {media(dir / "a.mp3"), media(dir / "b.mp3")};
  // Counts only answers marked as cancelled. Both inputs must get one, so a caller that keeps a
  // slot for each input is left with none unfilled.
  int canceled = 0;
  ff.ProbeEach(c, paths, [&](std::size_t, const Result<media::MediaFacts>& r) {
    canceled += !r && r.error().problem() == Problem::Canceled;
  });
  EXPECT_EQ(canceled, 2);
  EXPECT_FALSE(fs::exists(dir / "args")) << "tool must not start";
}

namespace {
// Real ffmpeg on inputs it makes itself.
class RealFFmpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    LQ_REQUIRE_REAL_TOOLS();
  }
  // Generates an input with the tool's lavfi sources, calling ffmpeg directly so that the code
  // under test plays no part. At loglevel error a success prints next to nothing, so the output is
  // useful when the check fails. The path is returned even then, because EXPECT does not stop the
  // test.
  std::string make(const std::string& name, const std::vector<std::string>& lavfi) {
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y"};
    args.insert(args.end(), lavfi.begin(), lavfi.end());
    args.push_back(dir / name);
    RunResult r = runCombined(Context::background(), test::realToolDir() + "/ffmpeg", args);
    EXPECT_TRUE(r.status) << r.output;
    return dir / name;
  }
  test::TempDir dir;
  // Clears any value set outside the tests, so the resolver does not take its path from there.
  EnvGuard env{"TRANSCRIBER_FFMPEG", std::nullopt};
  tools::Resolver resolver;
  media::FFmpeg ff{resolver};
};
}  // namespace

TEST_F(RealFFmpeg, ProbeAndConvertMp3AndVideo) {
  // The name has a space, quotes and a letter outside ASCII, and the other starts with a dash, to
  // try such names on the real command line.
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
    // Encoders pad the sound to whole frames, so the length is only near the one asked for.
    EXPECT_NEAR(static_cast<double>(*d), static_cast<double>(c.approxMs), 100) << c.input;
    auto w = ff.ToWav16kMono(Context::background(), c.input, dir / "out");
    // The conversion does not create its output folder; the caller has to.
    ASSERT_FALSE(w) << "output folder does not exist yet";
    ASSERT_TRUE(fs::mkdirAll(dir / "out", 0700));
    w = ff.ToWav16kMono(Context::background(), c.input, dir / "out");
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(w->path, dir / ("out/" + path::base(c.input) + ".16kmono.wav"));
    std::string wav = test::readAll(w->path);
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 4), "WAVE");
    // WAV fields are little-endian. The casts matter where char is signed: the low byte of 16000
    // (0x3E80) is 0x80, which would otherwise turn negative and spoil the sum.
    auto u16 = [&](std::size_t off) { return (unsigned char)wav[off] | ((unsigned char)wav[off + 1] << 8); };
    auto u32 = [&](std::size_t off) { return u16(off) | (u16(off + 2) << 16); };
    // The offsets here and below hold for the plain 44-byte header, with the format block directly
    // after the RIFF header.
    EXPECT_EQ(u16(20), 1) << "PCM";
    EXPECT_EQ(u16(22), 1) << "mono";
    EXPECT_EQ(u32(24), 16000) << "sample rate";
    EXPECT_EQ(u16(34), 16) << "bits";
    // The next input again starts by expecting a failure for want of this folder.
    fs::removeAll(dir / "out");
  }
}

TEST_F(RealFFmpeg, NotMediaFails) {
  ASSERT_TRUE(fs::writeFile(dir / "notes.mp3", "just text"));
  auto d = ff.DurationMs(Context::background(), dir / "notes.mp3");
  ASSERT_FALSE(d);
  // Only the opening is compared, because the rest is the tool's own wording and differs between
  // its versions.
  EXPECT_EQ(d.error().message().rfind("could not read duration of notes.mp3:\n", 0), 0u);
  auto w = ff.ToWav16kMono(Context::background(), dir / "notes.mp3", dir.path());
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message().rfind("ffmpeg failed: exit status ", 0), 0u) << w.error().message();
}

TEST_F(RealFFmpeg, TempFolderFullFails) {
  test::SmallFs small(64);
  LQ_REQUIRE_MOUNTED(small);
  // 10 s of output takes 10 × 32000 = 320000 bytes. The test works only while the small file
  // system holds less than that.
  std::string mp3 = make("long.mp3", {"-f", "lavfi", "-i", "sine=frequency=440:duration=10"});
  auto d = ff.DurationMs(Context::background(), mp3);
  ASSERT_TRUE(d) << d.error().message();
  // The probed length is passed on, so a cut-off WAV would be noticed even if the tool exited with
  // 0.
  auto w = ff.ToWav16kMono(Context::background(), mp3, small.path(), *d);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message().rfind("ffmpeg failed: ", 0), 0u) << w.error().message();
  EXPECT_NE(w.error().message().find("No space left on device"), std::string::npos) << w.error().message();
  // The problem is set apart from the text, so callers can recognise a full disk without searching
  // the message.
  EXPECT_EQ(w.error().problem(), Problem::DiskFull);
}

TEST_F(RealFFmpeg, ProbeEachAnswersAsProbeDoes) {
  // The tool's own listing of several inputs, each read as a run of its own would be.
  std::vector<std::string> paths = {
      make("tone.mp3", {"-f", "lavfi", "-i", "sine=frequency=440:duration=2"}),
      make("two tracks.mkv", {"-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i", "sine=duration=1",
                              "-map", "0", "-map", "1", "-metadata:s:a:1", "language=fra", "-disposition:a:1",
                              "default", "-disposition:a:0", "0"}),
      make("silent.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-pix_fmt", "yuv420p"}),
      dir / "notes.mp3",
      make("short.wav", {"-f", "lavfi", "-i", "sine=duration=0.3"}),
  };
  // The path is already in the list above; the file only has to exist before ProbeEach runs.
  ASSERT_TRUE(fs::writeFile(dir / "notes.mp3", "just text"));
  // Each slot starts as a failure, so a readable input that is not answered shows up as a
  // difference from its own probe.
  std::vector<Result<media::MediaFacts>> each(paths.size(), fail("not answered"));
  // Stored by index, since the order of the answers is not promised when a run is cut short.
  ff.ProbeEach(Context::background(), paths, [&](std::size_t i, Result<media::MediaFacts> r) { each[i] = std::move(r); });
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto alone = ff.Probe(Context::background(), paths[i]);
    ASSERT_EQ(static_cast<bool>(each[i]), static_cast<bool>(alone)) << paths[i];
    if (!alone) {
      EXPECT_EQ(each[i].error().problem(), alone.error().problem()) << paths[i];
      // The fixed opening for notes.mp3 is 38 characters long. Little beyond it is compared,
      // because the tool's text can contain memory addresses that change from run to run.
      EXPECT_EQ(each[i].error().message().substr(0, 40), alone.error().message().substr(0, 40)) << paths[i];
      continue;
    }
    EXPECT_EQ(each[i]->durationMs, alone->durationMs) << paths[i];
    EXPECT_EQ(each[i]->picture, alone->picture) << paths[i];
    ASSERT_EQ(each[i]->sound.size(), alone->sound.size()) << paths[i];
    for (std::size_t t = 0; t < alone->sound.size(); ++t) {
      EXPECT_EQ(each[i]->sound[t].stream, alone->sound[t].stream) << paths[i];
      EXPECT_EQ(each[i]->sound[t].language, alone->sound[t].language) << paths[i];
      EXPECT_EQ(each[i]->sound[t].isDefault, alone->sound[t].isDefault) << paths[i];
    }
  }
  EXPECT_EQ(each[1]->sound.size(), 2u) << "the case that shows streams are read per input";
  // The second track was made the default and the first one's flag cleared, so index 1 is chosen;
  // falling back to the first track would give 0.
  EXPECT_EQ(each[1]->chosen(), 1u);
  EXPECT_TRUE(each[2]->sound.empty());
  EXPECT_FALSE(each[3]);
}

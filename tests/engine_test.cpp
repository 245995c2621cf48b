/*
 * Checks the transcription engine from the outside: how a job becomes the recognition tool's
 * arguments, how the tool's output lines become events and segments, and what a job leaves on disk
 * when it succeeds, fails or is cancelled. The first tests call free functions directly.
 * EngineTest then runs whole jobs against shell scripts that stand in for ffmpeg and whisper,
 * wired in through environment variables, and RealEngine does so with the real programs and a
 * generated model. A job reports events, errors and results on separate channels, which
 * test::collect gathers into one JobOutcome; tests that must act in mid-run read the channels
 * themselves. The scripts leave marks such as wargs and wpid in the temp folder, which show
 * whether a tool ran.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <thread>

#include "core/engine/whispercpp/languages.hpp"
#include "core/engine/whispercpp/whispercpp.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "tests/support.hpp"

using namespace lq;
using namespace lq::engine;
using namespace lq::engine::whispercpp;
using lq::test::EnvGuard;
using lq::test::JobOutcome;
using namespace std::chrono_literals;

TEST(WhisperArgs, Table) {
  // These twelve arguments lead whatever the job asks for, which fixes their positions: the model
  // at 1, the sound file at 3, the output base at 5 and the thread count at 11. Later tests index
  // the recorded arguments by these numbers, so a new argument in front of them would shift those
  // checks too.
  const std::vector<std::string> head = {"-m", "/m/ggml-small.bin", "-f", "/t/talk.mp4.16kmono.wav", "-of",
                                         "/u/talk.transcript", "-otxt", "-ojf", "-mc", "0", "-t", "8"};
  struct Case {
    const char* name;
    Job job;
    std::vector<std::string> tail;
  } cases[] = {
      {"subtitles, no language", {.Timestamps = true}, {"-osrt", "-ovtt", "-l", "auto"}},
      {"plain", {}, {"-l", "auto"}},
      {"blank language is auto", {.Language = " \t "}, {"-l", "auto"}},
      {"padded language unchanged", {.Language = " de "}, {"-l", " de "}},
      {"translate", {.Language = "fr", .Translate = true}, {"-l", "fr", "--translate"}},
      {"everything", {.Language = "de", .Translate = true, .Timestamps = true},
       {"-osrt", "-ovtt", "-l", "de", "--translate"}},
      // The line limit shapes only the cues the engine writes; the tool's segments stay whole.
      {"subtitle line limit", {.Timestamps = true, .MaxLineChars = 42}, {"-osrt", "-ovtt", "-l", "auto"}},
      {"line length without subtitles", {.MaxLineChars = 42}, {"-l", "auto"}},
      {"skipping silence", {.Timestamps = true, .SkipSilence = true},
       {"-osrt", "-ovtt", "--vad", "-vm", "/t/ggml-silero-vad.bin", "-l", "auto"}},
      {"quick decoding", {.Language = "de", .Translate = true, .QuickDecoding = true},
       {"-l", "de", "--translate", "-bs", "1"}},
  };
  for (const auto& c : cases) {
    // The whole vector is compared, so the order of the optional arguments counts as well as their
    // presence: subtitle formats, then voice activity, then language, translation and beam size.
    auto want = head;
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(whisperArgs("/m/ggml-small.bin", "/t/talk.mp4.16kmono.wav", "/u/talk.transcript", c.job, 8,
                          c.job.SkipSilence ? "/t/ggml-silero-vad.bin" : ""),
              want)
        << c.name;
  }
  // A thread count of 0 is raised to 1, so the tool is not asked to run with no threads. Index 11
  // is the value that follows -t.
  EXPECT_EQ(whisperArgs("m", "w", "b", {}, 0)[11], "1");
}

TEST(Languages, TheToolsCodesAndAuto) {
  auto langs = Languages();
  // Fatal on purpose: front() and back() below are undefined on an empty list.
  ASSERT_EQ(langs.size(), 100u);
  EXPECT_EQ(langs.front().Code, "en");
  EXPECT_EQ(langs.front().Name, "English");
  EXPECT_EQ(langs.back().Code, "yue");
  std::set<std::string_view> codes;
  for (const auto& l : langs) {
    // insert() reports false in second when the code is already in the set, so a repeated code
    // fails here and is named.
    EXPECT_TRUE(codes.insert(l.Code).second) << "duplicate " << l.Code;
    EXPECT_FALSE(l.Name.empty()) << l.Code;
  }
  for (std::string_view ok : {"auto", "en", "de", "haw", "yue", "jw"}) EXPECT_TRUE(KnownLanguage(ok)) << ok;
  // Codes match exactly. Capitals, padding, a language's name and the empty string are refused, so
  // a caller that wants blank to mean automatic detection has to map it first, as whisperArgs
  // does.
  for (std::string_view bad : {"klingon", "EN", " de ", "", "german", "auto "}) EXPECT_FALSE(KnownLanguage(bad)) << bad;
}

// Progress of a segment line is 0.15 + 0.8 * end / duration, capped at 0.95, so recognition fills
// the band between conversion and finalizing. An end of 1:30 in a 3 minute file gives 0.15 + 0.8 *
// 90000 / 180000 = 0.55. Lines that are not in the segment form give 0, as does a duration of 0,
// which would otherwise be a division by zero. Hours may have one digit or three: 100 h is
// 360000000 ms, half of 720000000.
TEST(LineProgress, Table) {
  struct Case {
    std::string line;
    std::int64_t duration;
    double want;
  } cases[] = {
      {"[00:01:25.000 --> 00:01:30.000]   Hello", 180000, 0.55},
      {"[00:00:00.000 --> 00:05:00.000]   past the end", 180000, 0.95},
      {"[00:00:00.000 --> 00:00:01.00]   two ms digits", 180000, 0},
      {" [00:00:00.000 --> 00:00:01.000]   leading blank", 180000, 0},
      {"[00:00:00.000 --> 00:00:09.000]", 0, 0},
      {"[1:00:00.5 --> 100:00:00.000] long hours", 720000000, 0.15 + 0.8 * 0.5},
      {"whisper_init_from_file: loading model", 180000, 0},
      {"", 180000, 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(lineProgress(c.line, c.duration), c.want) << c.line;
}

TEST(PipeLines, SplitsLinesAndKeepsBytes) {
  int fds[2];
  // Fatal, since the descriptors hold nothing usable if the pipe could not be made.
  ASSERT_EQ(::pipe(fds), 0);
  // Room for far more than the six events expected. pipeLines runs on the test's own thread and
  // nobody receives until it returns, so a queue that filled up would block it for good.
  Chan<Event> events(100);
  std::thread w([&] {
    std::string data = std::string("[00:00:00.000 --> 00:00:05.000]  a\r\n\nbad \xff\xfe utf8\n"
                                   "[1:00:02.250 --> 1:00:04.000]   Hello.\n[00:00:01.000 --> 00:00:02.000]\n"
                                   "no newline at end");
    // Closing the write end after this is what ends pipeLines: it reads until end of file, and the
    // last piece of text has no line feed to complete it.
    ASSERT_EQ(::write(fds[1], data.data(), data.size()), (ssize_t)data.size());
    ::close(fds[1]);
  });
  // The duration of 10000 ms makes the first line's progress 0.15 + 0.8 * 5000 / 10000 = 0.55.
  pipeLines(fds[0], events, 10000);
  w.join();
  ::close(fds[0]);
  // Closing lets the loop below stop: recv() hands out what is still queued and then comes back
  // empty instead of waiting.
  events.close();
  std::vector<Event> got;
  while (auto e = events.recv()) got.push_back(*e);
  // Six lines: the empty one counts, and so does the last, which ends at end of file and not at a
  // line feed.
  ASSERT_EQ(got.size(), 6u);
  // The carriage return before the line feed is dropped, while the bytes that are not valid UTF-8
  // in the third line pass through unchanged.
  EXPECT_EQ(got[0].Message, "[00:00:00.000 --> 00:00:05.000]  a");
  EXPECT_DOUBLE_EQ(got[0].Progress, 0.55);
  EXPECT_EQ(got[0].MediaDoneMs, 5000);
  EXPECT_EQ(got[1].Message, "");
  EXPECT_EQ(got[1].Progress, 0);
  EXPECT_EQ(got[1].MediaDoneMs, 0);
  EXPECT_EQ(got[2].Message, "bad \xff\xfe utf8");
  EXPECT_EQ(got[5].Message, "no newline at end");
  // Segment lines carry their segment, as the transcript files hold its text; a line of
  // times alone, or any other line, carries none.
  ASSERT_TRUE(got[0].Segment);
  // Two blanks after the bracket belong to the tool's layout and are cut; a further one is part of
  // the text. So two blanks before "a" give "a", and three before "Hello." give " Hello.".
  EXPECT_EQ(*got[0].Segment, (output::Segment{0, 5000, "a", {}}));
  ASSERT_TRUE(got[3].Segment);
  // The start 1:00:02.250 is 3600000 + 2250 = 3602250 ms.
  EXPECT_EQ(*got[3].Segment, (output::Segment{3602250, 3604000, " Hello.", {}}));
  for (int i : {1, 2, 4, 5}) EXPECT_FALSE(got[i].Segment) << got[i].Message;
  for (auto& e : got) EXPECT_EQ(e.Stage, "transcribing");
}

namespace {

// Fake media and recognition tools in a temp folder, wired in through the overrides.
class EngineTest : public ::testing::Test {
 protected:
  // Some tests call this again inside a loop to put the working scripts back after a case has
  // broken them, so each step here must succeed when its folder or file already exists.
  void SetUp() override {
    ASSERT_TRUE(fs::mkdirAll(tmp, 0700));
    ASSERT_TRUE(fs::mkdirAll(models, 0755));
    ASSERT_TRUE(fs::writeFile(models + "/ggml-base.bin", "model"));
    ASSERT_TRUE(fs::mkdirAll(dir / "in", 0755));
    input = dir / "in/talk.mp3";
    ASSERT_TRUE(fs::writeFile(input, "audio"));
    ffmpegScript("");
    whisperScript(kSegmentsAndFiles);
  }

  // The fake ffmpeg answers a probe with a 10 s duration and writes a WAV of that
  // length, named by its last argument, for a conversion; `before` runs first.
  void ffmpegScript(const std::string& before) {
    // The probe branch exits with 1 although it printed the duration, so the engine has to take
    // the duration from the text and not from the exit status. The conversion writes 320044 bytes:
    // 10 s * 16000 samples * 2 bytes, plus 44 for a WAV header. A conversion can be told from a
    // probe by its first argument, which is -y, and `before` uses that to act on the conversion
    // alone.
    test::writeScript(dir / "ffmpeg", before + R"(
if [ "$1" = "-hide_banner" ]; then echo "  Duration: 00:00:10.00, start: 0"; exit 1; fi
for a in "$@"; do last="$a"; done
head -c 320044 /dev/zero > "$last"
)");
  }
  // The fake whisper records its arguments, sets $base from -of, then runs `body`.
  void whisperScript(const std::string& body) {
    // Arguments are recorded one to a line in wargs, so a line's index is the argument's index.
    // The file is written before `body` runs, which makes its absence proof that the tool was not
    // started. wpid holds the shell's own process number, which stays right when `body` replaces
    // the shell with exec.
    test::writeScript(dir / "whisper", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + (dir / "wargs") + R"("
echo $$ > ")" + (dir / "wpid") + R"("
while [ $# -gt 0 ]; do case "$1" in -of) base="$2"; shift;; esac; shift; done
)" + body);
  }
  // One line goes to stderr and three to stdout, one of them empty. The text file has a blank
  // before each line, as the JSON texts have, so a test can see where the engine strips it and
  // where it keeps it.
  static constexpr const char* kSegmentsAndFiles = R"(
echo "whisper_init: loading" >&2
echo ""
echo "[00:00:00.000 --> 00:00:05.000]   Hello."
echo "[00:00:05.000 --> 00:00:10.000]   World."
printf ' Hello.\n World.\n' > "$base.txt"
printf '{"transcription":[{"offsets":{"from":0,"to":5000},"text":" Hello."},{"offsets":{"from":5000,"to":10000},"text":" World."}]}' > "$base.json"
printf '1\n00:00:00,000 --> 00:00:05,000\n Hello.\n\n2\n00:00:05,000 --> 00:00:10,000\n World.\n\n' > "$base.srt"
printf 'WEBVTT\n\n00:00:00.000 --> 00:00:05.000\n Hello.\n\n00:00:05.000 --> 00:00:10.000\n World.\n\n' > "$base.vtt"
)";
  // The least a run must write besides what a test prints.
  static constexpr const char* kMinimalFiles = R"(echo ' t' > "$base.txt"; echo '{}' > "$base.json"
)";

  // Fills in the input and the model when a case leaves them blank, so cases name just what they
  // are about. It returns after the job has ended, so a test that must cancel needs a second
  // thread, and one that must watch the queue calls Transcribe itself.
  JobOutcome run(Job job, const Context& ctx = Context::background()) {
    if (job.InputPath.empty()) job.InputPath = input;
    if (job.ModelName.empty()) job.ModelName = "base";
    return test::collect(engine.Transcribe(ctx, "job-1", job));
  }
  // Keeps the engine's own milestones and drops the tool's lines, which share the stage
  // "transcribing". They are told apart by progress: the two milestones carry exactly 0.1 and
  // 0.15, while a line carries 0 or, for a segment that ends after 0, more than 0.15.
  std::vector<std::string> stages(const JobOutcome& o) {
    std::vector<std::string> s;
    for (auto& e : o.events)
      if (e.Stage != "transcribing" || e.Progress == 0.1 || e.Progress == 0.15) s.push_back(e.Stage + ":" + e.Message);
    return s;
  }
  // A job's working folder is made under TMPDIR with this prefix, so an empty list means the job
  // removed its own, however it ended.
  void expectNoTempFolders() { EXPECT_TRUE(test::entriesWithPrefix(tmp, "lumenquill-").empty()); }
  std::string errorOf(const JobOutcome& o) { return o.error ? o.error->message() : "<no error>"; }

  // The order of these members matters. The paths and guards below are built from dir, and the
  // engine is built from resolver and ffmpeg, so each must come after what it uses. Destruction
  // runs the other way: the engine goes first and the folder last.
  test::TempDir dir;
  std::string tmp = dir / "tmp";
  std::string models = dir / "models";
  std::string input;
  EnvGuard e1{"TRANSCRIBER_FFMPEG", dir / "ffmpeg"};
  EnvGuard e2{"TRANSCRIBER_WHISPER", dir / "whisper"};
  EnvGuard e3{"TRANSCRIBER_MODELS", dir / "models"};
  EnvGuard e4{"TMPDIR", dir / "tmp"};
  tools::Resolver resolver;
  media::FFmpeg ffmpeg{resolver};
  WhisperCpp engine{resolver, ffmpeg};
};

}  // namespace

TEST_F(EngineTest, SuccessfulJob) {
  JobOutcome o = run({.Timestamps = true});
  ASSERT_FALSE(o.error) << errorOf(o);
  ASSERT_TRUE(o.result);
  // A job ends with exactly one outcome, a result or an error, not both and not neither.
  EXPECT_EQ(o.outcomes, 1);
  EXPECT_EQ(stages(o), (std::vector<std::string>{"probing:Reading media info...", "extracting_audio:Extracting audio...",
                                                 "transcribing:Loading model...", "transcribing:Transcribing...",
                                                 "finalizing:Finalizing output...", "done:Done"}));
  EXPECT_DOUBLE_EQ(o.events.front().Progress, 0.02);
  EXPECT_DOUBLE_EQ(o.events.back().Progress, 1.0);
  // Line events: both streams, in order within each, with progress from segment ends.
  std::vector<std::pair<std::string, double>> lines;
  // What remains after the two milestones are left out is the tool's own output.
  for (auto& e : o.events)
    if (e.Stage == "transcribing" && e.Progress != 0.1 && e.Progress != 0.15) lines.push_back({e.Message, e.Progress});
  // stdout and stderr are separate pipes, so where the stderr line falls among the others is not
  // fixed. It is taken out before the order is checked.
  std::vector<std::pair<std::string, double>> stdoutLines;
  for (auto& l : lines)
    if (l.first != "whisper_init: loading") stdoutLines.push_back(l);
  EXPECT_EQ(lines.size(), 4u);
  ASSERT_EQ(stdoutLines.size(), 3u);
  EXPECT_EQ(stdoutLines[0], (std::pair<std::string, double>{"", 0}));
  // The segments end at 5000 and 10000 ms of 10000, which gives 0.15 + 0.4 = 0.55 and 0.15 + 0.8 =
  // 0.95.
  EXPECT_DOUBLE_EQ(stdoutLines[1].second, 0.55);
  EXPECT_DOUBLE_EQ(stdoutLines[2].second, 0.95);

  const std::string base = dir / "in/talk.transcript";
  const engine::Result& r = *o.result;
  // The blank that the tool puts before each line is gone from the text, but the segments below
  // keep it, as the JSON has it.
  EXPECT_EQ(r.Text, "Hello.\nWorld.\n");
  EXPECT_EQ(r.TextPath, base + ".txt");
  EXPECT_EQ(r.JsonPath, base + ".json");
  EXPECT_EQ(r.SrtPath, base + ".srt");
  EXPECT_EQ(r.VttPath, base + ".vtt");
  EXPECT_EQ(r.AudioWav, "");
  EXPECT_GE(r.DurationMs, 0);
  EXPECT_EQ(r.Segments, (std::vector<output::Segment>{{0, 5000, " Hello."}, {5000, 10000, " World."}}));
  EXPECT_EQ(test::readAll(r.TextPath), r.Text);
  EXPECT_EQ(test::readAll(r.VttPath).rfind("WEBVTT", 0), 0u);
  // Names with a leading dot are looked for because a file left half placed would show up as one
  // beside the transcript.
  EXPECT_EQ(test::entriesWithPrefix(dir / "in", ".").size(), 0u) << "no temporary names left";

  auto args = test::readLines(dir / "wargs");
  // Twelve fixed arguments, then -osrt, -ovtt, -l and auto.
  ASSERT_EQ(args.size(), 16u);
  EXPECT_EQ(args[1], models + "/ggml-base.bin");
  // The job's name is part of its folder's name, and what follows the last dash is left open by
  // comparing the beginning alone.
  EXPECT_EQ(args[3].rfind(tmp + "/lumenquill-job-1-", 0), 0u) << args[3];
  EXPECT_EQ(path::base(args[3]), "talk.mp3.16kmono.wav");
  // The tool writes into the job's folder; the files are moved into place after.
  EXPECT_EQ(path::dir(args[5]), path::dir(args[3]));
  // Chosen from the idle processors when the tool starts: 1 up to every processor.
  const int threads = std::stoi(args[11]);
  EXPECT_GE(threads, 1);
  EXPECT_LE(threads, sys::cpuCount());
  expectNoTempFolders();
}

// A share the queue hands out is the tool's thread count, however idle the machine.
TEST_F(EngineTest, QueueShareOfThreads) {
  // More threads than there are processors: a count the engine picked for itself stays within the
  // processors, so finding this number shows that the share was passed on unchanged.
  const int share = sys::cpuCount() + 3;
  JobOutcome o = run({.Threads = share});
  ASSERT_TRUE(o.result) << errorOf(o);
  auto args = test::readLines(dir / "wargs");
  ASSERT_GE(args.size(), 12u);
  EXPECT_EQ(args[10], "-t");
  EXPECT_EQ(args[11], std::to_string(share));
}

TEST_F(EngineTest, OutputFolderAndNoSubtitles) {
  JobOutcome o = run({.OutputDir = dir / "deep/new/out"});
  ASSERT_TRUE(o.result) << errorOf(o);
  // The missing folders on the way, deep and new, are made too. Without timestamps the two
  // subtitle paths stay empty strings, which is how a caller learns that those files do not exist.
  EXPECT_EQ(o.result->TextPath, dir / "deep/new/out/talk.transcript.txt");
  EXPECT_EQ(o.result->SrtPath, "");
  EXPECT_EQ(o.result->VttPath, "");
  EXPECT_TRUE(fs::isDir(dir / "deep/new/out"));
}

TEST_F(EngineTest, HostileFileNamesStayArguments) {
  // Each name would do harm or change meaning if it went through a shell or were read as an
  // option: a leading dash, quotes, a command substitution, a pipe and a semicolon, and a name
  // that is itself a known option.
  for (std::string name : {"-f x.mp3", "it's \"quoted\".mp3", "Grüße $(touch pwned) ;|.wav", "--help"}) {
    input = dir / ("in/" + name);
    ASSERT_TRUE(fs::writeFile(input, "audio"));
    JobOutcome o = run({});
    ASSERT_TRUE(o.result) << name << ": " << errorOf(o);
    // The converted file carries the whole original name, so the name reached the tool as a single
    // argument in one piece.
    EXPECT_EQ(path::base(test::readLines(dir / "wargs")[3]), name + ".16kmono.wav");
    EXPECT_TRUE(fs::exists(o.result->TextPath)) << o.result->TextPath;
  }
  // A shell running the substitution would have created the file in the current folder or beside
  // the input, so both are checked.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dir / "in/pwned"));
}

TEST_F(EngineTest, Failures) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Job job;
    std::string message;     // exact, or prefix when `prefix`
    bool prefix;
  } cases[] = {
      {"model missing", [] {}, {.ModelName = "nope"}, "model not found: ggml-nope.bin", false},
      {"whisper fails", [&] { whisperScript("exit 2\n"); }, {}, "whisper failed: exit status 2", false},
      {"whisper crashes", [&] { whisperScript("kill -SEGV $$\n"); }, {}, "whisper failed: signal: segmentation fault",
       false},
      {"whisper writes nothing", [&] { whisperScript("exit 0\n"); }, {},
       "whisper failed: " + (dir / "in/talk.transcript.txt") + " was not written", false},
      {"conversion fails", [&] { ffmpegScript("[ \"$1\" = -y ] && { echo 'Conversion failed!'; exit 1; }\n"); }, {},
       "ffmpeg failed: exit status 1\nConversion failed!\n", false},
      {"no duration", [&] { ffmpegScript("echo 'Invalid data'; exit 1\n"); }, {},
       "could not read duration of talk.mp3:\nInvalid data\n", false},
      {"output folder blocked", [&] { ASSERT_TRUE(fs::writeFile(dir / "file", "")); }, {.OutputDir = dir / "file/sub"},
       "mkdir " + (dir / "file") + ": not a directory", false},
  };
  for (auto& c : cases) {
    // Puts the working scripts and the model back, since the case before may have replaced a
    // script with one that fails.
    SetUp();
    c.arrange();
    // Messages are compared in full, including the tool's own output after the first line, because
    // that text is what the user gets to see.
    JobOutcome o = run(c.job);
    EXPECT_FALSE(o.result) << c.name;
    EXPECT_EQ(o.outcomes, 1) << c.name;
    EXPECT_EQ(errorOf(o), c.message) << c.name;
    EXPECT_NE(o.events.back().Stage, "done") << c.name;
    expectNoTempFolders();
  }
}

TEST_F(EngineTest, UnknownLanguageRefusedBeforeAnythingRuns) {
  // The padded code is refused here even though whisperArgs would pass it on unchanged: the check
  // comes before the arguments are built.
  for (std::string lang : {"klingon", " de "}) {
    JobOutcome o = run({.Language = lang});
    EXPECT_EQ(errorOf(o), "unknown language: " + lang);
    EXPECT_TRUE(o.events.empty()) << "not even the probe ran";
    // No wargs file means the fake whisper was not started either.
    EXPECT_FALSE(fs::exists(dir / "wargs"));
  }
  expectNoTempFolders();
  JobOutcome ok = run({.Language = "auto"});
  EXPECT_TRUE(ok.result) << errorOf(ok);
}

TEST_F(EngineTest, OptionsTheToolWouldNotHonourAreRefusedBeforeAnythingRuns) {
  struct Case {
    Job job;
    std::string message;
  } cases[] = {
      {{.ModelName = "large-turbo", .Translate = true},
       "The large-turbo model cannot translate; it answers in the spoken language. Turn off translation or choose "
       "another model."},
      {{.Timestamps = true, .MaxLineChars = -1},
       "max characters per line must be from 1 to 1000, or 0 for the tool's default: -1"},
      {{.Timestamps = true, .MaxLineChars = 1001},
       "max characters per line must be from 1 to 1000, or 0 for the tool's default: 1001"},
  };
  // -1 and 1001 lie just outside the accepted range, and 1000 is accepted further down, which pins
  // both the upper limit and the refusal of negative numbers.
  for (const auto& c : cases) {
    JobOutcome o = run(c.job);
    EXPECT_EQ(errorOf(o), c.message);
    EXPECT_TRUE(o.events.empty()) << "not even the probe ran";
  }
  EXPECT_FALSE(fs::exists(dir / "wargs"));
  expectNoTempFolders();
  // Each option alone is fine: the job runs (here as far as the fake model folder allows).
  for (const Job& ok : {Job{.ModelName = "large-turbo"}, Job{.Translate = true}, Job{.Timestamps = true, .MaxLineChars = 1000}}) {
    JobOutcome o = run(ok);
    // Events are checked and not the result, because the models folder holds just ggml-base.bin.
    // The large-turbo job therefore still fails, but later, after its first events, which is
    // enough to show that the option was not refused.
    EXPECT_FALSE(o.events.empty()) << errorOf(o);
  }
}

TEST_F(EngineTest, MissingModelAfterConversion) {
  // The marker is touched for a conversion and not for a probe, so its presence below proves that
  // the conversion ran before the model was found to be missing.
  ffmpegScript("[ \"$1\" = -y ] && touch \"" + (dir / "converted") + "\"\n");
  JobOutcome o = run({.ModelName = "small"});
  EXPECT_EQ(errorOf(o), "model not found: ggml-small.bin");
  EXPECT_EQ(stages(o), (std::vector<std::string>{"probing:Reading media info...", "extracting_audio:Extracting audio...",
                                                 "transcribing:Loading model..."}));
  EXPECT_TRUE(fs::exists(dir / "converted"));
  expectNoTempFolders();
}

TEST_F(EngineTest, LookupFailuresOfTheLocator) {
  // An override is taken as it stands, without a search, so a wrong path shows up as a failed
  // start and not as a tool that was not found. The engine was built before this guard, so the
  // variable is read when the job runs.
  EnvGuard w("TRANSCRIBER_WHISPER", dir / "absent/whisper");
  JobOutcome o = run({});
  EXPECT_EQ(errorOf(o), "whisper start failed: fork/exec " + (dir / "absent/whisper") + ": no such file or directory");
  EnvGuard w2("TRANSCRIBER_WHISPER", std::nullopt);
  // With the overrides gone the tools are looked for from a folder that does not exist, which
  // turns the failure into "not found at".
  tools::Resolver bare(dir / "nowhere");
  media::FFmpeg ff(bare);
  WhisperCpp e(bare, ff);
  EnvGuard f("TRANSCRIBER_FFMPEG", std::nullopt);
  JobOutcome o2 = test::collect(e.Transcribe(Context::background(), "j", {.InputPath = input, .ModelName = "base"}));
  // ffmpeg is needed first, for the probe, so it is the one reported although both tools are
  // missing.
  EXPECT_EQ(errorOf(o2).rfind("ffmpeg not found at ", 0), 0u) << errorOf(o2);
  // With ffmpeg available again the job gets as far as the recognition tool, and the same bare
  // resolver now fails on that.
  EnvGuard f2("TRANSCRIBER_FFMPEG", dir / "ffmpeg");
  JobOutcome o3 = test::collect(e.Transcribe(Context::background(), "j", {.InputPath = input, .ModelName = "base"}));
  EXPECT_EQ(errorOf(o3).rfind("whisper not found at ", 0), 0u) << errorOf(o3);
  expectNoTempFolders();
}

TEST_F(EngineTest, TempFolderNotCreatedIsTheOnlyThingSent) {
  EnvGuard t("TMPDIR", dir / "no/such/tmp");
  JobOutcome o = run({});
  // The working folder is made before the first event is sent, so a job that cannot have one
  // reports the error and nothing else.
  EXPECT_TRUE(o.events.empty());
  EXPECT_EQ(errorOf(o).rfind("mkdir " + (dir / "no/such/tmp") + "/lumenquill-job-1-", 0), 0u) << errorOf(o);
}

TEST_F(EngineTest, FailedRunsLeaveTheEarlierTranscriptAlone) {
  const std::string base = dir / "in/talk.transcript";
  // Run before each case, so that every comparison starts from the same earlier transcript. Its
  // content differs from what the scripts write, which makes an overwrite visible.
  auto writeOld = [&] {
    ASSERT_TRUE(fs::writeFile(base + ".txt", " old\n"));
    ASSERT_TRUE(fs::writeFile(base + ".json", "{\"transcription\":[]}"));
  };
  // A printed segment is what makes a missing or empty text file a failure: the tool claimed
  // speech, so the files must hold some.
  const std::string segment = "echo '[00:00:00.000 --> 00:00:10.000]   Hello there.'\n";
  struct Case {
    const char* name;
    std::string script;
    std::string message;
  } cases[] = {
      // The tool's own failure lines, each after exit status 0.
      {"not audio", "echo \"error: failed to read audio file '$base'\" >&2\n",
       "whisper failed: error: failed to read audio file '"},
      {"unknown argument", "echo 'error: unknown argument: -x' >&2\n", "whisper failed: error: unknown argument: -x"},
      {"cannot write", segment + "echo \"open: failed to open '$base.txt' for writing\" >&2\n" +
                           "echo '{}' > \"$base.json\"\n",
       "whisper failed: open: failed to open '"},
      // What it wrote does not hold what it printed.
      {"text missing", segment + "echo '{}' > \"$base.json\"\n",
       "whisper failed: " + base + ".txt was not written"},
      {"text empty", segment + ": > \"$base.txt\"; echo '{}' > \"$base.json\"\n",
       "whisper failed: " + base + ".txt is incomplete"},
      {"only the text (an older JSON must not pass for this run's)", segment + "echo ' Hello there.' > \"$base.txt\"\n",
       "whisper failed: " + base + ".json was not written"},
      {"JSON cut short", segment + "echo ' Hello there.' > \"$base.txt\"; printf '{\"transcription\":[{\"of' > \"$base.json\"\n",
       "whisper failed: " + base + ".json is incomplete"},
  };
  for (const auto& c : cases) {
    writeOld();
    whisperScript(c.script);
    JobOutcome o = run({});
    EXPECT_FALSE(o.result) << c.name;
    // Compared as a prefix because some of these messages go on with $base, which lies in the
    // job's working folder and so differs from run to run.
    EXPECT_EQ(errorOf(o).rfind(c.message, 0), 0u) << c.name << ": " << errorOf(o);
    EXPECT_EQ(test::readAll(base + ".txt"), " old\n") << c.name;
    EXPECT_EQ(test::readAll(base + ".json"), "{\"transcription\":[]}") << c.name;
    // Checks that a refused set of files was not left behind under a temporary name.
    EXPECT_EQ(test::entriesWithPrefix(dir / "in", ".").size(), 0u) << c.name;
  }
  expectNoTempFolders();
  // A back-end's log line about a variant it could not load is no failure.
  whisperScript("echo 'ggml_backend_load_best: failed to find ggml_backend_score in /x/libggml-cpu.so' >&2\n" +
                segment + "echo ' Hello there.' > \"$base.txt\"; echo '{}' > \"$base.json\"\n");
  JobOutcome ok = run({});
  ASSERT_TRUE(ok.result) << errorOf(ok);
  // Nor does a good one replace it: it takes the first free numbered name.
  EXPECT_EQ(test::readAll(base + ".txt"), " old\n");
  EXPECT_EQ(ok.result->TextPath, base + "-2.txt");
  EXPECT_EQ(ok.result->JsonPath, base + "-2.json");
  EXPECT_EQ(test::readAll(base + "-2.txt"), "Hello there.\n");
  // The JSON has no segments to rewrite and arrives as the script wrote it, with the line feed
  // from echo.
  EXPECT_EQ(test::readAll(base + "-2.json"), "{}\n");
  EXPECT_EQ(test::entriesWithPrefix(dir / "in", ".").size(), 0u);
}

TEST_F(EngineTest, OutputFolderNotWritableFailsBeforeTheToolRuns) {
  test::SmallFs ro(16, /*readOnly=*/true);
  LQ_REQUIRE_MOUNTED(ro);
  JobOutcome o = run({.OutputDir = ro.path()});
  // The engine tests the folder itself before it starts recognition, so a long run is not wasted
  // on a transcript that cannot be saved. The message names the folder and gives the system's
  // reason.
  EXPECT_EQ(errorOf(o), "cannot write to " + ro.path() + ": read-only file system");
  EXPECT_FALSE(fs::exists(dir / "wargs")) << "the tool did not run";
  expectNoTempFolders();
}

TEST_F(EngineTest, FullOutputFolderKeepsTheEarlierTranscript) {
  test::SmallFs small(64);
  LQ_REQUIRE_MOUNTED(small);
  const std::string base = small / "talk.transcript";
  ASSERT_TRUE(fs::writeFile(base + ".txt", " old\n"));
  ASSERT_TRUE(fs::writeFile(base + ".json", "{}"));
  // A transcript larger than the room left.
  whisperScript(R"(echo '[00:00:00.000 --> 00:00:10.000]   x'
{ printf ' '; head -c 200000 /dev/zero | tr '\0' 'x'; } > "$base.txt"; echo '{}' > "$base.json"
)");
  JobOutcome o = run({.OutputDir = small.path()});
  // The working folder is under TMPDIR, on another file system, so the files have to be copied
  // into place and the copy is what runs out of room. The message names the transcript by its
  // final name, not by the temporary one.
  EXPECT_EQ(errorOf(o), "write " + base + ".txt: no space left on device");
  // Both earlier files must survive. Writing straight over them would have emptied the text file
  // before the lack of room was noticed.
  EXPECT_EQ(test::readAll(base + ".txt"), " old\n");
  EXPECT_EQ(test::readAll(base + ".json"), "{}");
  EXPECT_EQ(test::entriesWithPrefix(small.path(), ".").size(), 0u);
  expectNoTempFolders();
}

// The tool (1.9.1) maps segment times back to the file's when it skips silence, but
// not token times: words are mapped here through the spans its log reports. Its
// text stays whole; the cues are laid out from the words; a looped passage is
// flagged while the files keep it.
TEST_F(EngineTest, SkipSilenceWordsLoopsAndCues) {
  // The log gives two spans: 1.00 to 3.00 s of the file sits at 0.00 to 2.00 s of the kept audio,
  // and 23.00 to 25.10 s sits at 2.20 to 4.30 s. Segment offsets in the JSON are already in file
  // time, while its token offsets are in kept time. The script's subtitle files hold just the last
  // cue, so finding cue 1 later shows that the engine laid out the cues itself.
  whisperScript(R"(
echo 'whisper_vad: vad_segment_info: orig_start: 1.00, orig_end: 3.00, vad_start: 0.00, vad_end: 2.00' >&2
echo 'whisper_vad: vad_segment_info: orig_start: 23.00, orig_end: 25.10, vad_start: 2.20, vad_end: 4.30' >&2
echo "[00:00:01.000 --> 00:00:03.000]   Hello world."
echo "[00:00:23.000 --> 00:00:23.700]   Thank you."
echo "[00:00:23.700 --> 00:00:24.400]   Thank you!"
echo "[00:00:24.400 --> 00:00:25.100]   thank  you."
printf ' Hello world.
 Thank you.
 Thank you!
 thank  you.
' > "$base.txt"
seg() { printf '{"offsets":{"from":%s,"to":%s},"text":"%s","tokens":[{"text":"[_BEG_]","offsets":{"from":%s,"to":%s}},{"text":"%s","offsets":{"from":%s,"to":%s}},{"text":"%s","offsets":{"from":%s,"to":%s}}]}' "$@"; }
{ printf '{"transcription":['
  seg 1000 3000 ' Hello world.' 0 0 ' Hello' 0 760 ' world.' 760 2000; printf ,
  seg 23000 23700 ' Thank you.' 2200 2200 ' Thank' 2200 2500 ' you.' 2500 2900; printf ,
  seg 23700 24400 ' Thank you!' 2900 2900 ' Thank' 2900 3200 ' you!' 3200 3600; printf ,
  seg 24400 25100 ' thank  you.' 3600 3600 ' thank' 3600 3900 '  you.' 3900 4300
  printf ']}'; } > "$base.json"
printf '4\n00:00:24,400 --> 00:00:25,100\n thank  you.\n\n' | tee "$base.srt" > "$base.vtt"
)");
  // Not installed beside the tool: refused, never run without the model.
  JobOutcome missing = run({.Timestamps = true, .MaxLineChars = 10, .SkipSilence = true});
  EXPECT_EQ(errorOf(missing), "the voice-activity model for skipping silence is not installed: " + (dir / "ggml-silero-vad.bin"));
  // The page shows it as a missing tool: set-up puts it in place, not the user.
  EXPECT_EQ(problemName(missing.error->problem()), "tool_missing");
  EXPECT_FALSE(fs::exists(dir / "wargs"));

  // The same job is run again with the model file beside the tool, which is where the message
  // above said it was looked for.
  ASSERT_TRUE(fs::writeFile(dir / "ggml-silero-vad.bin", "vad"));
  JobOutcome o = run({.Timestamps = true, .MaxLineChars = 10, .SkipSilence = true});
  ASSERT_TRUE(o.result) << errorOf(o);
  auto args = test::readLines(dir / "wargs");
  auto vad = std::ranges::find(args, "--vad");
  // Fatal, because the next two checks step on from this position and must not do so from the end.
  ASSERT_NE(vad, args.end());
  EXPECT_EQ(*(vad + 1), "-vm");
  EXPECT_EQ(*(vad + 2), dir / "ggml-silero-vad.bin");

  const auto& segs = o.result->Segments;
  ASSERT_EQ(segs.size(), 4u);
  // Words in the first span move by 1000 ms, so 760 becomes 1760. The marker token [_BEG_] is left
  // out of the words.
  EXPECT_EQ(segs[0].Words, (std::vector<output::Word>{{1000, 1760, " Hello"}, {1760, 3000, " world."}}));
  // Words in the second span move by 23000 - 2200 = 20800 ms, so 2500 becomes 23300 and 2900
  // becomes 23700. Left unmapped, they would lie long before their own segment.
  EXPECT_EQ(segs[1].Words, (std::vector<output::Word>{{23000, 23300, " Thank"}, {23300, 23700, " you."}}));
  EXPECT_EQ(segs[3].Words, (std::vector<output::Word>{{24400, 24700, " thank"}, {24700, 25100, "  you."}}));
  // Segments 1 to 3 count as one repeated passage from 23000 to 25100 ms, although they differ in
  // capitals, in punctuation and in the number of blanks.
  EXPECT_EQ(o.result->Repeats, (std::vector<Repeat>{{1, 3, 23000, 25100}}));
  // The placed JSON holds the same word times, for a later reopening.
  auto reread = output::ParseWhisperJSON(o.result->JsonPath);
  ASSERT_TRUE(reread);
  EXPECT_EQ(*reread, segs);

  // The double blank in the last line stays in the plain text, and the repeated lines stay too: a
  // repeat is reported, not removed.
  EXPECT_EQ(o.result->Text, "Hello world.\nThank you.\nThank you!\nthank  you.\n");
  EXPECT_EQ(test::readAll(o.result->TextPath), o.result->Text);
  const std::string srt = test::readAll(o.result->SrtPath);
  // "Hello world." has 12 characters and the limit is 10, so the cue breaks into two lines while
  // keeping the segment's times.
  EXPECT_EQ(srt.substr(0, srt.find("\n\n") + 2), "1\n00:00:01,000 --> 00:00:03,000\nHello\nworld.\n\n");
  // In the cue the double blank shrinks to one, and "thank you." with exactly 10 characters fits
  // the limit on a single line.
  EXPECT_NE(srt.find("4\n00:00:24,400 --> 00:00:25,100\nthank you.\n\n"), std::string::npos) << srt;
  EXPECT_EQ(test::readAll(o.result->VttPath).substr(0, 51), "WEBVTT\n\n00:00:01.000 --> 00:00:03.000\nHello\nworld.\n");
}

TEST_F(EngineTest, MalformedJsonGivesNoSegments) {
  // The JSON is complete but its offset is a fraction and the other fields are absent, so no
  // segment can be read from it. That is treated differently from a file that breaks off, which
  // fails the job.
  whisperScript("echo ' a' > \"$base.txt\"; echo '{\"transcription\":[{\"offsets\":{\"from\":1.5}}]}' > \"$base.json\"\n");
  // Malformed, not cut short: the job stands, without segments.
  JobOutcome o = run({});
  ASSERT_TRUE(o.result) << errorOf(o);
  EXPECT_TRUE(o.result->Segments.empty());
}

TEST_F(EngineTest, HugeLineDoesNotBlockTheTool) {
  // 2 MiB without a line feed on stdout, then more output on both streams.
  whisperScript(R"(head -c 2097152 /dev/zero | tr '\0' 'x'
echo; echo "[00:00:00.000 --> 00:00:10.000]   after"
i=0; while [ $i -lt 200 ]; do echo "stderr line $i" >&2; i=$((i+1)); done
echo ' after' > "$base.txt"; echo '{}' > "$base.json"
)");
  JobOutcome o = run({});
  ASSERT_TRUE(o.result) << errorOf(o);
  int stderrLines = 0;
  for (auto& e : o.events) {
    // The long line must not come through as one huge event; whatever becomes of it, a message
    // stays under 1 MiB.
    EXPECT_LT(e.Message.size(), 1024u * 1024u);
    if (e.Message.rfind("stderr line ", 0) == 0) ++stderrLines;
  }
  // If reading had stopped at the long line, the pipe would have filled and the tool would have
  // hung before it wrote these.
  EXPECT_EQ(stderrLines, 200);
}

TEST_F(EngineTest, SlowConsumerLosesNothing) {
  whisperScript(std::string(R"(i=0; while [ $i -lt 300 ]; do echo "line $i"; i=$((i+1)); done
)") + kMinimalFiles);
  // Started without run(), which would begin receiving at once and keep the queue from filling.
  auto q = engine.Transcribe(Context::background(), "job-1", {.InputPath = input, .ModelName = "base"});
  // Let the queue fill up and the tool block; the start waits for the thread count's
  // sample and sanitised builds on a busy machine are slow, so no fixed sleep.
  for (int i = 0; i < 1200 && q.events->size() < kEventQueueCapacity; ++i) std::this_thread::sleep_for(50ms);
  // Time for one more event to slip in, if the limit did not hold. The size is then expected to be
  // exactly the capacity, neither more nor less.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(q.events->size(), kEventQueueCapacity);
  JobOutcome o = test::collect(q);
  ASSERT_TRUE(o.result) << errorOf(o);
  int n = 0;
  for (auto& e : o.events)
    if (e.Message == "line " + std::to_string(n)) ++n;
  EXPECT_EQ(n, 300);
}

TEST_F(EngineTest, CancelDuringConversionAndRecognition) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string waitFor;  // pid file of the hanging tool
    std::string prefix;
  } cases[] = {
      {"conversion", [&] { ffmpegScript("[ \"$1\" = -y ] && { echo $$ > \"" + (dir / "fpid") + "\"; exec sleep 600; }\n"); },
       dir / "fpid", "ffmpeg failed: signal: killed\n"},
      {"recognition", [&] { whisperScript("echo started; exec sleep 600\n"); }, dir / "wpid",
       "whisper failed: signal: killed"},
  };
  for (auto& c : cases) {
    // Puts the working scripts back, so that the recognition case gets a conversion that finishes.
    SetUp();
    c.arrange();
    Context ctx = Context::background().child();
    // Started before the job because run() does not return until the job is over. It waits for the
    // hanging tool's process number, so the cancel lands in the intended step and not earlier.
    std::thread canceller([&] {
      while (test::readAll(c.waitFor).empty()) std::this_thread::sleep_for(5ms);
      std::this_thread::sleep_for(20ms);
      ctx.cancel();
    });
    auto t0 = std::chrono::steady_clock::now();
    JobOutcome o = run({}, ctx);
    canceller.join();
    // The tool would sleep for 600 s, so a return within 10 s means it was killed and not waited
    // for.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << c.name;
    ASSERT_TRUE(o.error) << c.name;
    EXPECT_EQ(o.error->message().rfind(c.prefix, 0), 0u) << o.error->message();
    EXPECT_TRUE(o.error->canceled()) << c.name;
    EXPECT_TRUE(ctx.canceled());
    // The scripts use exec, so the recorded number is that of the sleep itself; the job must not
    // end while it lives.
    EXPECT_FALSE(test::processAlive(std::stoi(test::readAll(c.waitFor)))) << c.name;
    expectNoTempFolders();
    // A file left here would end a later wait on it before the tool had been started.
    fs::removeAll(c.waitFor);
  }
}

TEST_F(EngineTest, CancelledBeforeTheToolStarts) {
  Context ctx = Context::background().child();
  // Cancel while the (fake) conversion runs but let it finish: steps without a
  // child process run on, and the start of the recognition tool is refused.
  ffmpegScript("[ \"$1\" = -y ] && { touch \"" + (dir / "converting") + "\"; sleep 0.3; }\n");
  // Waits for the marker that the script touches just before its 0.3 s sleep, so the cancel falls
  // within the conversion.
  std::thread canceller([&] {
    while (!fs::exists(dir / "converting")) std::this_thread::sleep_for(2ms);
    ctx.cancel();
  });
  JobOutcome o = run({}, ctx);
  canceller.join();
  ASSERT_TRUE(o.error);
  // The kill reached the sleeping converter, or (if it had finished) the tool start.
  const std::string& m = o.error->message();
  EXPECT_TRUE(m.rfind("ffmpeg failed: signal: killed", 0) == 0 || m == "whisper start failed: context canceled") << m;
  EXPECT_TRUE(o.error->canceled());
  expectNoTempFolders();
}

// The real tools with a generated model that speaks a known script.
class RealEngine : public ::testing::Test {
 protected:
  // The model is generated by a test tool and speaks a fixed script, so the expected text does not
  // depend on the sound.
  void SetUp() override {
    LQ_REQUIRE_REAL_TOOLS();
    ASSERT_TRUE(fs::mkdirAll(dir / "models", 0755));
    ASSERT_TRUE(fs::mkdirAll(dir / "tmp", 0700));
    RunResult m = runCombined(Context::background(), test::testModelTool(), {dir / "models/ggml-tiny.bin"});
    ASSERT_TRUE(m.status) << m.output;
  }
  // Makes a sine tone of the given length, with the format following from the extension of the
  // name. The sound is irrelevant to the generated model; the length matters for progress and for
  // how long a run lasts.
  std::string tone(const std::string& name, int seconds) {
    RunResult r = runCombined(Context::background(), test::realToolDir() + "/ffmpeg",
                              {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                               "sine=frequency=440:duration=" + std::to_string(seconds), dir / name});
    // Not an ASSERT, since GoogleTest's fatal checks can stand only in functions that return void.
    EXPECT_TRUE(r.status) << r.output;
    return dir / name;
  }
  test::TempDir dir;
  // The overrides are cleared so that the tools are found by the resolver's ordinary search,
  // whatever the surrounding environment sets.
  EnvGuard e1{"TRANSCRIBER_FFMPEG", std::nullopt};
  EnvGuard e2{"TRANSCRIBER_WHISPER", std::nullopt};
  EnvGuard e3{"TRANSCRIBER_MODELS", dir / "models"};
  EnvGuard e4{"TMPDIR", dir / "tmp"};
  tools::Resolver resolver;
  media::FFmpeg ffmpeg{resolver};
  WhisperCpp engine{resolver, ffmpeg};
};

// The line limit shapes the cues alone: segments and plain text stay whole, and every
// cue is one or two lines within the limit, made of the words' times.
TEST_F(RealEngine, WordTimesAndCuesWithinTheLineLimit) {
  std::string input = tone("short lines.mp3", 5);
  JobOutcome o = test::collect(engine.Transcribe(
      Context::background(), "real-ml", {.InputPath = input, .ModelName = "tiny", .Timestamps = true, .MaxLineChars = 8}));
  ASSERT_TRUE(o.result) << (o.error ? o.error->message() : "");
  std::vector<std::string> texts;
  for (const auto& seg : o.result->Segments) texts.push_back(seg.Text);
  EXPECT_EQ(texts, (std::vector<std::string>{" Hello world.", " This is a test."}));
  EXPECT_EQ(o.result->Text, "Hello world.\nThis is a test.\n");
  EXPECT_EQ(test::readAll(o.result->TextPath), o.result->Text);

  std::string words;
  for (const auto& seg : o.result->Segments) {
    ASSERT_FALSE(seg.Words.empty()) << seg.Text;
    // Starts are compared with the previous word's start, not its end: words may overlap a little
    // but must not go backwards, and they must stay inside their segment.
    std::int64_t last = seg.StartMs;
    for (const auto& w : seg.Words) {
      EXPECT_GE(w.StartMs, last) << w.Text;
      EXPECT_LE(w.StartMs, w.EndMs) << w.Text;
      EXPECT_LE(w.EndMs, seg.EndMs) << w.Text;
      last = w.StartMs;
      words += w.Text;
    }
  }
  // Joined without separators, the words give back the segment texts, because each word carries
  // its own leading blank. A lost or doubled token would show here.
  EXPECT_EQ(words, " Hello world. This is a test.");

  const std::string srt = test::readAll(o.result->SrtPath);
  // With a limit of 8, "Hello world." breaks after "Hello", and "This is a test." becomes two
  // lines of 7 characters. The cue times are those of the segments, 0 to 2000 and 2020 to 4000 ms.
  EXPECT_EQ(srt,
            "1\n00:00:00,000 --> 00:00:02,000\nHello\nworld.\n\n"
            "2\n00:00:02,020 --> 00:00:04,000\nThis is\na test.\n\n");
  EXPECT_EQ(test::readAll(o.result->VttPath).rfind("WEBVTT\n\n00:00:00.000 --> 00:00:02.000\nHello\nworld.\n\n", 0), 0u);
}

TEST_F(RealEngine, FullJob) {
  std::string input = tone("my talk ü.mp3", 5);
  JobOutcome o = test::collect(
      engine.Transcribe(Context::background(), "real-1", {.InputPath = input, .ModelName = "tiny", .Timestamps = true}));
  ASSERT_TRUE(o.result) << (o.error ? o.error->message() : "");
  // Runs of events with the same stage are folded into one entry, so a stage that came back after
  // another had begun would appear twice and fail the comparison.
  std::vector<std::string> order;
  for (auto& e : o.events)
    if (order.empty() || order.back() != e.Stage) order.push_back(e.Stage);
  EXPECT_EQ(order, (std::vector<std::string>{"probing", "extracting_audio", "transcribing", "finalizing", "done"}));
  int segLines = 0;
  for (auto& e : o.events)
    if (e.Message.rfind("[00:", 0) == 0) {
      ++segLines;
      // Above 0.15 because a segment's end lies after 0, and at most 0.95 because finalizing has
      // yet to come.
      EXPECT_GT(e.Progress, 0.15);
      EXPECT_LE(e.Progress, 0.95);
    }
  EXPECT_GE(segLines, 1);
  // The blanks in the input's name become underscores in the transcript's name, while the letter ü
  // is kept.
  const std::string base = dir / "my_talk_ü.transcript";
  for (const char* ext : {".txt", ".json", ".srt", ".vtt"}) EXPECT_TRUE(fs::exists(base + ext)) << ext;
  EXPECT_EQ(o.result->TextPath, base + ".txt");
  ASSERT_EQ(o.result->Segments.size(), 2u);
  // Compared field by field, because real segments also carry words, which the expected ones leave
  // empty.
  for (auto [seg, want] : {std::pair{o.result->Segments[0], output::Segment{0, 2000, " Hello world."}},
                           std::pair{o.result->Segments[1], output::Segment{2020, 4000, " This is a test."}}}) {
    EXPECT_EQ(seg.StartMs, want.StartMs);
    EXPECT_EQ(seg.EndMs, want.EndMs);
    EXPECT_EQ(seg.Text, want.Text);
  }
  EXPECT_NE(o.result->Text.find("Hello world."), std::string::npos);
  EXPECT_TRUE(test::entriesWithPrefix(dir / "tmp", "lumenquill-").empty());
  // The CPU build on a machine without a GPU; the log says so too.
  EXPECT_TRUE(RE2::FullMatch(o.result->RanOn, R"(CPU, \d+ threads?|GPU: .+)")) << o.result->RanOn;
  EXPECT_TRUE(std::ranges::any_of(o.events, [&](const Event& e) {
    return e.Stage == "finalizing" && e.Message == "Recognition ran on " + o.result->RanOn;
  }));
}

// The real voice-activity model on speech made with espeak-ng, each phrase trimmed to
// its sound and placed between silences of known length. The generated recogniser
// speaks a fixed script whatever it hears, in the times of the audio it was given, so
// what it can show is where the engine and tool put those times: a script segment set
// to begin where the kept audio of the phrase after 20 s of silence begins must come
// out at that phrase's onset in the file, its words with it.
TEST_F(RealEngine, SkipSilenceFindsTheSpeechAndKeepsTheFilesTimes) {
  auto espeak = lookPath("espeak-ng");
  ASSERT_TRUE(espeak) << "espeak-ng is needed (scripts/deps.sh)";
  const std::string ffmpegTool = test::realToolDir() + "/ffmpeg";
  const std::vector<std::string> phrases = {"The weekly team meeting starts now.", "First, the budget for next year.",
                                            "Second, the new office plan.", "We took a long break here.",
                                            "After the silence, the talk goes on.", "Thank you all for coming today."};
  // One more entry than there are phrases: entry i goes before phrase i, and the last one closes
  // the recording.
  const std::vector<double> silences = {1.0, 0.5, 1.0, 3.0, 20.0, 30.0, 1.0};  // before, between and after
  constexpr int kRate = 16000;
  std::string pcm;
  std::vector<std::pair<std::int64_t, std::int64_t>> truth;  // ms
  // Two zero bytes make one silent 16-bit sample, so 0.5 s is 8000 samples or 16000 bytes.
  auto silence = [&](double s) { pcm.append(static_cast<std::size_t>(std::llround(s * kRate)) * 2, '\0'); };
  // The position follows from the bytes collected so far: 32000 bytes are 16000 samples, hence
  // 1000 ms.
  auto nowMs = [&] { return static_cast<std::int64_t>(pcm.size() / 2 * 1000 / kRate); };
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    silence(silences[i]);
    // The second file is raw samples without a header, so it can be appended to the recording as
    // it is. The trimming filter works on the start of the sound, so the sound is trimmed,
    // reversed, trimmed again and reversed back.
    const std::string wav = dir / ("p" + std::to_string(i) + ".wav"), raw = dir / ("p" + std::to_string(i) + ".raw");
    RunResult s = runCombined(Context::background(), *espeak, {"-w", wav, phrases[i]});
    ASSERT_TRUE(s.status) << s.output;
    // Cut espeak-ng's own lead-in and tail, so the sound starts and ends where placed.
    RunResult t = runCombined(Context::background(), ffmpegTool,
                              {"-nostdin", "-loglevel", "error", "-i", wav, "-af",
                               "aresample=16000,silenceremove=start_periods=1:start_threshold=-50dB,areverse,"
                               "silenceremove=start_periods=1:start_threshold=-50dB,areverse",
                               "-ac", "1", "-ar", "16000", "-f", "s16le", raw});
    ASSERT_TRUE(t.status) << t.output;
    const std::int64_t start = nowMs();
    pcm += test::readAll(raw);
    // The true onset and end come from the sample count and not from a detector, which makes them
    // a fair measure for the spans checked later.
    truth.push_back({start, nowMs()});
  }
  silence(silences.back());
  ASSERT_TRUE(fs::writeFile(dir / "speech.raw", pcm));
  RunResult w = runCombined(Context::background(), ffmpegTool,
                            {"-nostdin", "-loglevel", "error", "-f", "s16le", "-ar", "16000", "-ac", "1", "-i",
                             dir / "speech.raw", dir / "speech.wav"});
  ASSERT_TRUE(w.status) << w.output;

  // Reads two kinds of log line: where speech was found, in the file's time, and where each kept
  // span begins in the shortened audio. Both are in seconds and are turned into ms.
  auto vadSpans = [](const JobOutcome& o) {
    static const RE2 kFound(R"(^whisper_vad_segments_from_probs: VAD segment \d+: start = ([0-9.]+), end = ([0-9.]+) .*)");
    static const RE2 kKept(R"(^whisper_vad: vad_segment_info: .*vad_start: ([0-9.]+), .*)");
    std::vector<std::pair<std::int64_t, std::int64_t>> found;
    std::vector<std::int64_t> kept;
    for (const auto& e : o.events) {
      double a = 0, b = 0;
      if (RE2::FullMatch(e.Message, kFound, &a, &b)) found.push_back({std::llround(a * 1000), std::llround(b * 1000)});
      if (RE2::FullMatch(e.Message, kKept, &a)) kept.push_back(std::llround(a * 1000));
    }
    return std::pair{found, kept};
  };

  // The first run serves to learn the spans. Its kept start for phrase 4 is needed before the
  // scripted model for the second run can be made.
  JobOutcome first = test::collect(engine.Transcribe(
      Context::background(), "vad-1", {.InputPath = dir / "speech.wav", .ModelName = "tiny", .SkipSilence = true}));
  ASSERT_TRUE(first.result) << (first.error ? first.error->message() : "");
  auto [found, kept] = vadSpans(first);
  ASSERT_EQ(found.size(), truth.size()) << "each phrase one span, however short the silence between";
  for (std::size_t i = 0; i < truth.size(); ++i) {
    EXPECT_NEAR(found[i].first, truth[i].first, 150) << "onset of phrase " << i;
    EXPECT_NEAR(found[i].second, truth[i].second, 150) << "end of phrase " << i;
  }
  // Fatal, as kept[4] is read next.
  ASSERT_EQ(kept.size(), truth.size());

  // Phrase 4 follows the 20 s silence; the script's second segment starts where its
  // kept audio does (the script's times are multiples of 20 ms).
  const std::int64_t at = (kept[4] + 19) / 20 * 20;
  // Writes ms as seconds with two decimals. Adding 100 and cutting the first digit keeps a leading
  // zero: 12040 gives 4 + 100 = 104, then "04", so "12.04". Nothing is lost, since the times are
  // multiples of 20 ms.
  auto secs = [](std::int64_t ms) { return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 10 + 100).substr(1); };
  RunResult m = runCombined(Context::background(), test::testModelTool(),
                            {dir / "models/ggml-vadscript.bin", "0-" + secs(at - 20) + ":Before the silence.",
                             secs(at) + "-" + secs(at + 1500) + ":After it."});
  ASSERT_TRUE(m.status) << m.output;
  JobOutcome o = test::collect(engine.Transcribe(Context::background(), "vad-2",
                                                 {.InputPath = dir / "speech.wav", .ModelName = "vadscript",
                                                  .Timestamps = true, .SkipSilence = true}));
  ASSERT_TRUE(o.result) << (o.error ? o.error->message() : "");
  const auto& segs = o.result->Segments;
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[1].Text, " After it.");
  // The segment was scripted in kept time, so landing near the phrase's onset in the file shows
  // that the 20 s of silence was added back.
  EXPECT_NEAR(segs[1].StartMs, truth[4].first, 500);
  ASSERT_FALSE(segs[1].Words.empty());
  EXPECT_NEAR(segs[1].Words.front().StartMs, truth[4].first, 500) << "word times are the file's too";
  // Each word keeps a span of its own: times left in the kept audio's scale would all
  // pile up at the segment's start.
  ASSERT_EQ(segs[1].Words.size(), 2u);
  EXPECT_LT(segs[1].Words[0].StartMs, segs[1].Words[1].StartMs);
  for (const auto& w : segs[1].Words) {
    EXPECT_GE(w.StartMs, segs[1].StartMs);
    EXPECT_LT(w.StartMs, w.EndMs);
    EXPECT_LE(w.EndMs, segs[1].EndMs);
  }
  // The leading line feed ties the match to the start of a cue's time line. Minutes are written as
  // 00, which holds because the phrase begins within the first minute, after 25.5 s of silence and
  // four short phrases.
  EXPECT_NE(test::readAll(o.result->SrtPath).find("\n" + [&] {
              char b[64];
              std::snprintf(b, sizeof b, "00:00:%02lld,%03lld --> ", static_cast<long long>(segs[1].StartMs / 1000),
                            static_cast<long long>(segs[1].StartMs % 1000));
              return std::string(b);
            }()),
            std::string::npos);
}

// A voice-activity model the tool cannot load makes it exit having written nothing, its
// lines naming no file: the job fails as a broken install does, saying which file.
TEST_F(RealEngine, UnloadableVoiceModelFailsAsABrokenInstall) {
  ASSERT_TRUE(fs::mkdirAll(dir / "bin", 0755));
  // The tool is reached through a link in a folder of the test's own, because the voice model is
  // looked for beside the tool's path as given. Bad models can then be put there while the real
  // one stays untouched.
  ASSERT_EQ(::symlink((test::realToolDir() + "/whisper").c_str(), (dir / "bin/whisper").c_str()), 0);
  EnvGuard tool{"TRANSCRIBER_WHISPER", dir / "bin/whisper"};
  const std::string real = test::readAll(test::realToolDir() + "/ggml-silero-vad.bin");
  // Makes sure that half of the file is a real fragment and not an empty or tiny one.
  ASSERT_GT(real.size(), 1000u);
  const std::string input = tone("talk.wav", 3);
  const struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {{"not a model", "not a voice-activity model"}, {"cut short", real.substr(0, real.size() / 2)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string vad = dir / "bin/ggml-silero-vad.bin";
    ASSERT_TRUE(fs::writeFile(vad, c.bytes));
    JobOutcome o = test::collect(
        engine.Transcribe(Context::background(), "job-1", {.InputPath = input, .ModelName = "tiny", .SkipSilence = true}));
    ASSERT_TRUE(o.error);
    EXPECT_FALSE(o.result);
    // The file exists in both cases, yet the problem has the same name as when it is not
    // installed, because the remedy is the same.
    EXPECT_EQ(problemName(o.error->problem()), "tool_missing");
    EXPECT_TRUE(o.error->message().starts_with("the voice-activity model for skipping silence could not be loaded: " +
                                               vad + " (whisper: exit status "))
        << o.error->message();
    EXPECT_FALSE(fs::exists(dir / "talk.transcript.txt"));
    EXPECT_TRUE(test::entriesWithPrefix(dir / "tmp", "lumenquill-").empty());
  }
}

TEST_F(RealEngine, WrappedToolCancelledMidRunLeavesNothing) {
  // The wrapper does not exec: the real tool is its child, holding the pipes.
  EnvGuard wrap("TRANSCRIBER_WHISPER",
                test::writeScript(dir / "wrapped-whisper", test::realToolDir() + "/whisper \"$@\"\n"));
  // Ten minutes of sound keep recognition busy long enough for the cancel to arrive in the middle.
  std::string input = tone("long.wav", 600);
  ASSERT_TRUE(fs::writeFile(dir / "long.transcript.txt", " an earlier run\n"));
  Context ctx = Context::background().child();
  auto q = engine.Transcribe(ctx, "real-3", {.InputPath = input, .ModelName = "tiny"});
  // Receiving goes on after the cancel until the channel is closed. Stopping early could leave the
  // job blocked on a full queue.
  while (auto e = q.events->recv()) {
    if (e->Message == "Transcribing...") {
      std::this_thread::sleep_for(300ms);  // the tool is past its start
      ctx.cancel();
    }
  }
  auto err = q.errors->recv();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->canceled()) << err->message();
  EXPECT_TRUE(test::entriesWithPrefix(dir / "tmp", "lumenquill-").empty());
  EXPECT_EQ(test::readAll(dir / "long.transcript.txt"), " an earlier run\n");
  // The tool's arguments include paths in the job's folder under this one, so a surviving process
  // would be found by its command line, even a grandchild of the test.
  RunResult ps = runCombined(Context::background(), "pgrep", {"-f", dir / "tmp"});
  EXPECT_EQ(ps.output, "") << "no tool left running";
}

TEST_F(RealEngine, CancelDuringRecognition) {
  std::string input = tone("long.wav", 600);
  Context ctx = Context::background().child();
  auto q = engine.Transcribe(ctx, "real-2", {.InputPath = input, .ModelName = "tiny"});
  std::vector<Event> events;
  while (auto e = q.events->recv()) {
    events.push_back(*e);
    // Cancels as soon as the milestone is seen, without the pause of the test above, so the tool
    // may still be starting up.
    if (e->Message == "Transcribing...") ctx.cancel();
  }
  auto err = q.errors->recv();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "whisper failed: signal: killed");
  EXPECT_TRUE(err->canceled());
  // After an error the results channel closes empty, so this receive returns at once with nothing.
  EXPECT_FALSE(q.results->recv());
  EXPECT_TRUE(test::entriesWithPrefix(dir / "tmp", "lumenquill-").empty());
  EXPECT_FALSE(fs::exists(dir / "long.transcript.txt"));
  RunResult ps = runCombined(Context::background(), "pgrep", {"-f", dir / "tmp"});
  EXPECT_EQ(ps.output, "") << "no tool left running";
}

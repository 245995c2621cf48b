/*
 * Checks that a recording cut at its silences and recognised by several whisper processes side by
 * side gives one transcript with the recording's own times. The first tests take the steps singly
 * on generated sound: finding silences, planning cuts, copying WAV pieces, joining JSON. The
 * engine tests run the whole path with shell scripts in place of ffmpeg and whisper; the whisper
 * script leaves its thread count and process id in files, which the tests read afterwards. The
 * last test compares an uncut and a cut run of the real tools.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "core/engine/capacity.hpp"
#include "core/engine/whispercpp/pieces.hpp"
#include "core/engine/whispercpp/whispercpp.hpp"
#include "core/output/output.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "tests/support.hpp"

using namespace lq;
using namespace lq::engine;
using namespace lq::engine::whispercpp;
using lq::test::EnvGuard;
using lq::test::JobOutcome;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 16000;

// Loud (a square wave, about -12 dBFS) where `loud` says, near-silent hiss elsewhere.
std::vector<std::int16_t> samples(std::int64_t ms, const std::vector<Span>& loud, int amplitude = 8000) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(ms * kRate / 1000));
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::int64_t at = static_cast<std::int64_t>(i) * 1000 / kRate;
    bool on = false;
    for (const Span& l : loud) on = on || (at >= l.startMs && at < l.endMs);
    // The wave changes sign every 20 samples, which is 400 Hz. The hiss runs -2, 0, 2: the index
    // is unsigned, so the -1 wraps around and the cast to 16 bits brings the negative value back.
    s[i] = static_cast<std::int16_t>(on ? ((i / 20) % 2 ? amplitude : -amplitude) : ((i % 3) - 1) * 2);
  }
  return s;
}

// Builds a 16-bit PCM file in memory: a 44-byte header, 58 with the LIST chunk, then the samples.
// `channels` changes the header alone, so one second of mono samples becomes half a second when
// labelled stereo.
std::string wavBytes(const std::vector<std::int16_t>& s, int channels = 1, bool listChunk = false) {
  std::string out;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
  };
  const std::uint32_t data = static_cast<std::uint32_t>(s.size() * 2);
  // The size field says 5 for "INFOx", so a reader has to skip 6 bytes to reach the next chunk.
  // The explicit 14 keeps the zero bytes, at which a plain C string would end.
  const std::string list = listChunk ? std::string("LIST\x05\0\0\0INFOx\0", 14) : "";  // odd size, padded
  out += "RIFF";
  // The RIFF size leaves out its own 8 bytes: 36 is WAVE (4), the fmt chunk (24) and the data
  // chunk's header (8). One second of mono gives 36 + 32000 = 32036.
  u32(36 + static_cast<std::uint32_t>(list.size()) + data);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(static_cast<std::uint16_t>(channels));
  u32(kRate);
  u32(kRate * 2 * channels);
  u16(static_cast<std::uint16_t>(2 * channels));
  u16(16);
  out += list;
  out += "data";
  u32(data);
  out.append(reinterpret_cast<const char*>(s.data()), s.size() * 2);
  return out;
}

}  // namespace

// Silence is relative to the speech: at amplitude 80 a fixed limit of, say, -40 dBFS would call
// the whole recording silent, yet just the pause is wanted. Spans are compared exactly, so their
// edges must fall on the millisecond where the sound changes.
TEST(Pieces, SilencesFoundBesideTheSpeechLevel) {
  struct Case {
    const char* what;
    std::vector<Span> loud;
    int amplitude;
    std::vector<Span> want;
  } cases[] = {
      {"gaps of 1 s and 0.6 s", {{0, 3000}, {4000, 6500}, {7100, 10000}}, 8000, {{3000, 4000}, {6500, 7100}}},
      {"a gap under 0.5 s is no silence", {{0, 3000}, {3400, 10000}}, 8000, {}},
      {"quiet speech (-52 dBFS) is not silence, its pauses are", {{0, 3000}, {4000, 10000}}, 80, {{3000, 4000}}},
      {"leading and trailing quiet", {{1000, 9000}}, 8000, {{0, 1000}, {9000, 10000}}},
  };
  for (const auto& c : cases) EXPECT_EQ(FindSilences(samples(10000, c.loud, c.amplitude), kRate), c.want) << c.what;
}

TEST(Pieces, CutsOnlyInsideSilences) {
  // The middles are 3000, 6500, 20500 and 29300. For three pieces of 30000 the even shares end at
  // 10000 and 20000, whose nearest middles are 6500 and 20500.
  const std::vector<Span> quiet = {{2900, 3100}, {6000, 7000}, {20000, 21000}, {29000, 29600}};
  struct Case {
    const char* what;
    std::int64_t duration;
    std::vector<Span> silences;
    int pieces;
    // Holds for the last piece too: a cut at 29300 would leave 700 and is refused. With 9000 a cut
    // at 6500 comes too early, while 20500 leaves 9500. A duration of 9000 cannot hold two pieces
    // of 5000.
    std::int64_t minPiece;
    std::vector<std::int64_t> want;
  } cases[] = {
      {"even shares, nearest silences' middles", 30000, quiet, 3, 5000, {6500, 20500}},
      {"pieces limited by the shortest piece", 30000, quiet, 8, 9000, {20500}},
      {"no silence: one piece", 30000, {}, 4, 5000, {}},
      {"a silence too near the end is not taken", 30000, {{29000, 29600}}, 2, 5000, {}},
      {"one piece wanted", 30000, quiet, 1, 5000, {}},
      {"too short for two", 9000, quiet, 4, 5000, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PlanCuts(c.duration, c.silences, c.pieces, c.minPiece), c.want) << c.what;
}

TEST(Pieces, WavHeaderAndPieces) {
  test::TempDir dir;
  const auto s = samples(1000, {{0, 1000}});
  ASSERT_TRUE(fs::writeFile(dir / "a.wav", wavBytes(s, 1, /*listChunk=*/true)));
  const auto wav = ReadWavHeader(dir / "a.wav");
  ASSERT_TRUE(wav) << wav.error().message();
  EXPECT_EQ(wav->samples, 16000u);
  EXPECT_EQ(wav->durationMs(), 1000);

  // The times are start and end, not start and length: 250 to 500 ms is 4000 samples, or 8000
  // bytes.
  ASSERT_TRUE(WriteWavPiece(dir / "a.wav", *wav, 250, 500, dir / "p.wav"));
  const auto p = ReadWavHeader(dir / "p.wav");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->samples, 4000u);
  const std::string bytes = test::readAll(dir / "p.wav");
  EXPECT_EQ(std::memcmp(bytes.data() + p->dataOffset, s.data() + 4000, 8000), 0) << "the samples from 250 ms on";
  EXPECT_FALSE(WriteWavPiece(dir / "a.wav", *wav, 0, 100, dir / "p.wav")) << "never over an existing file";

  ASSERT_TRUE(fs::writeFile(dir / "stereo.wav", wavBytes(s, 2)));
  // As long as a 10 s recording with its header, 44 + 320000 bytes, but without the chunk names:
  // the size alone must not pass for a WAV.
  ASSERT_TRUE(fs::writeFile(dir / "zeros.wav", std::string(320044, '\0')));
  for (const char* bad : {"stereo.wav", "zeros.wav", "missing.wav"}) EXPECT_FALSE(ReadWavHeader(dir / bad)) << bad;
}

TEST(Pieces, StitchedJsonOffsetsEveryTime) {
  const std::string piece =
      R"({"model":{"type":"base"},"transcription":[{"timestamps":{"from":"00:00:00,000","to":"00:00:01,500"},)"
      R"("offsets":{"from":0,"to":1500},"text":" Hi there.","tokens":[{"text":" Hi","offsets":{"from":0,"to":700},)"
      R"("timestamps":{"from":"00:00:00,000","to":"00:00:00,700"}},{"text":" there.","offsets":{"from":700,"to":1500}}]}]})";
  // The middle piece has no segments and adds none. The last starts at 3723456 ms, which is 1 h 2
  // min 3.456 s, so its token from 700 to 1500 moves to 3724156 to 3724956.
  const auto whole = StitchJson({{piece, 0}, {R"({"model":{"type":"other"},"transcription":[]})", 61000}, {piece, 3723456}});
  ASSERT_TRUE(whole) << whole.error().message();
  const auto segs = output::ParseWhisperJSONText(*whole);
  ASSERT_TRUE(segs);
  ASSERT_EQ(segs->size(), 2u);
  EXPECT_EQ((*segs)[0], (output::Segment{0, 1500, " Hi there.", {{0, 700, " Hi"}, {700, 1500, " there."}}}));
  EXPECT_EQ((*segs)[1], (output::Segment{3723456, 3724956, " Hi there.",
                                         {{3723456, 3724156, " Hi"}, {3724156, 3724956, " there."}}}));
  EXPECT_NE(whole->find(R"("from": "01:02:03,456")"), std::string::npos) << "the written stamps follow the offsets";
  EXPECT_NE(whole->find(R"("type": "base")"), std::string::npos) << "the first piece's other fields";

  const auto bad = StitchJson({{piece, 0}, {"{\"transcription\": [", 5000}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("piece 2"), std::string::npos) << bad.error().message();
}

namespace {

// The engine on fake tools: ffmpeg hands over a 10 s WAV with silences at 3–4 s and
// 6.5–7.5 s; each whisper process reports two segments of its own piece and the
// piece's length in its text.
class PiecesEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::mkdirAll(dir / "tmp", 0700));
    ASSERT_TRUE(fs::mkdirAll(dir / "models", 0755));
    ASSERT_TRUE(fs::mkdirAll(dir / "in", 0755));
    ASSERT_TRUE(fs::writeFile(dir / "models/ggml-base.bin", "model"));
    ASSERT_TRUE(fs::writeFile(dir / "in/talk.mp3", "audio"));
    ASSERT_TRUE(fs::writeFile(dir / "fixture.wav", wavBytes(samples(10000, {{0, 3000}, {4000, 6500}, {7500, 10000}}))));
    // Called with -hide_banner first, the script answers as ffmpeg does when given no output: it
    // prints the duration and exits with 1. Any other call copies the fixture to the last
    // argument, ffmpeg's output path.
    test::writeScript(dir / "ffmpeg", R"(
if [ "$1" = "-hide_banner" ]; then echo "  Duration: 00:00:10.00, start: 0"; exit 1; fi
for a in "$@"; do last="$a"; done
cp ")" + (dir / "fixture.wav") + R"(" "$last"
)");
    whisper("");
  }
  // `before` runs once $wav, $base, $part (1, 2, …) and $ms (the piece's length) are set.
  void whisper(const std::string& before) {
    // Each process writes times from 0, so an offset in the result can only come from the engine.
    // A run in one piece has no "part-" in its base name and leaves threads.transcript. The length
    // comes from the file size: 112044 bytes less the 44 of the header, divided by 32 bytes per
    // millisecond, is 3500 ms. The process id is recorded before `before` runs, so a script that
    // hangs or exits there has already left it.
    test::writeScript(dir / "whisper", R"(
while [ $# -gt 0 ]; do case "$1" in -of) base="$2"; shift;; -f) wav="$2"; shift;; -t) t="$2"; shift;; esac; shift; done
part=$(basename "$base"); part=${part#part-}
ms=$(( ($(stat -c %s "$wav") - 44) / 32 ))
echo "$t" > ")" + (dir / "threads.") + R"($part"
echo $$ > ")" + (dir / "pid.") + R"($part"
)" + before + R"(
echo "[00:00:00.000 --> 00:00:01.000]   Start."
echo "[00:00:01.000 --> 00:00:02.000]   Heard $ms ms."
printf ' Start.\n Heard %s ms.\n' $ms > "$base.txt"
printf '{"transcription":[{"offsets":{"from":0,"to":1000},"text":" Start.","tokens":[{"text":" Start.","offsets":{"from":0,"to":900}}]},{"offsets":{"from":1000,"to":2000},"text":" Heard %s ms."}]}' $ms > "$base.json"
)");
  }
  JobOutcome run(Job job = {}, const Context& ctx = Context::background()) {
    job.InputPath = dir / "in/talk.mp3";
    job.ModelName = "base";
    if (job.Threads == 0) job.Threads = 12;  // three processes of 4
    return test::collect(engine.Transcribe(ctx, "job-1", job));
  }
  std::string errorOf(const JobOutcome& o) { return o.error ? o.error->message() : "<no error>"; }
  void expectNothingLeft() {
    EXPECT_TRUE(test::entriesWithPrefix(dir / "tmp", "lumenquill-").empty());
    for (int part = 1; part <= 3; ++part) {
      if (auto pid = test::readAll(dir / ("pid." + std::to_string(part))); !pid.empty()) {
        EXPECT_FALSE(test::processAlive(std::stoi(pid))) << "part " << part;
      }
    }
  }

  // Declared in order of need: the guards take paths from `dir`, and the engine is built from the
  // resolver and ffmpeg. Destruction runs backwards, so the folder goes last.
  test::TempDir dir;
  EnvGuard e1{"TRANSCRIBER_FFMPEG", dir / "ffmpeg"};
  EnvGuard e2{"TRANSCRIBER_WHISPER", dir / "whisper"};
  EnvGuard e3{"TRANSCRIBER_MODELS", dir / "models"};
  EnvGuard e4{"TMPDIR", dir / "tmp"};
  tools::Resolver resolver;
  media::FFmpeg ffmpeg{resolver};
  WhisperCpp engine{resolver, ffmpeg, /*minPieceMs=*/2000};
};

}  // namespace

TEST_F(PiecesEngine, StitchedInOrderWithTheRecordingsTimes) {
  // The first part is the slowest: its segments must still come first.
  whisper(R"(echo "system_info: n_threads = $t / 15 | AVX = 1" >&2; [ "$part" = 1 ] && sleep 0.5)");
  JobOutcome o = run({.Timestamps = true});
  ASSERT_TRUE(o.result) << errorOf(o);
  // The silences' middles are 3500 and 7000, so the parts last 3500, 3500 and 3000 ms. Each part's
  // own 0 and 1000 are shifted by its start: the third gives 7000 and 8000.
  const std::vector<output::Segment> want = {
      {0, 1000, " Start.", {{0, 900, " Start."}}}, {1000, 2000, " Heard 3500 ms."},
      {3500, 4500, " Start.", {{3500, 4400, " Start."}}}, {4500, 5500, " Heard 3500 ms."},
      {7000, 8000, " Start.", {{7000, 7900, " Start."}}}, {8000, 9000, " Heard 3000 ms."},
  };
  EXPECT_EQ(o.result->Segments, want);
  EXPECT_EQ(o.result->Text, "Start.\nHeard 3500 ms.\nStart.\nHeard 3500 ms.\nStart.\nHeard 3000 ms.\n");
  EXPECT_EQ(test::readAll(o.result->TextPath), o.result->Text);
  EXPECT_EQ(output::ParseWhisperJSON(o.result->JsonPath).value_or(std::vector<output::Segment>{}), want);
  const std::string srt = test::readAll(o.result->SrtPath);
  EXPECT_NE(srt.find("5\n00:00:07,000 --> 00:00:08,000\nStart.\n"), std::string::npos) << srt;
  EXPECT_EQ(test::readAll(o.result->VttPath).rfind("WEBVTT", 0), 0u);
  // The threads reported are the sum over the parts, three times 4, though each process prints
  // only its own count.
  EXPECT_EQ(o.result->RanOn, "CPU, 12 threads in 3 parts side by side");
  for (int part = 1; part <= 3; ++part) EXPECT_EQ(test::readAll(dir / ("threads." + std::to_string(part))), "4\n");

  // Live segments in the recording's order and times; progress never goes back.
  std::vector<output::Segment> live;
  double progress = 0;
  for (const auto& e : o.events) {
    if (e.Segment) live.push_back(*e.Segment);
    if (e.Progress > 0) {
      EXPECT_GE(e.Progress, progress) << e.Message;
      progress = e.Progress;
    }
  }
  ASSERT_EQ(live.size(), 6u);
  for (std::size_t i = 0; i < live.size(); ++i) {
    EXPECT_EQ(live[i].StartMs, want[i].StartMs);
    EXPECT_EQ(live[i].Text, want[i].Text);
  }
  EXPECT_TRUE(test::entriesWithPrefix(dir / "tmp", "lumenquill-").empty());
}

TEST_F(PiecesEngine, OneRunWhenThePiecesCannotBeHad) {
  struct Case {
    const char* what;
    int threads;
    bool othersHoldMemory;
    bool modelFillsMemory;
  } cases[] = {
      {"too few threads for a second process", 4, false, false},
      // Another job's models, promised but not loaded yet, leave no room.
      {"memory another job holds", 12, true, false},
      {"memory refuses a second process", 12, false, true},
  };
  for (const auto& c : cases) {
    // Promises away the memory free at this moment, or nothing in the other cases, and lives until
    // the end of the round, so the job runs while it is held.
    capacity::Reservation others(c.othersHoldMemory ? capacity::AvailableMemory().value_or(0) : 0);
    if (c.modelFillsMemory) {
      // Sparse: as large as the free memory, no disk taken.
      const auto avail = capacity::AvailableMemory();
      ASSERT_TRUE(avail);
      // Grows the five-byte model to that size. It stays so for the rest of the test, so this case
      // has to come last.
      ASSERT_EQ(::truncate((dir / "models/ggml-base.bin").c_str(), static_cast<off_t>(*avail)), 0);
    }
    fs::removeAll(dir / "pid.2");
    JobOutcome o = run({.Threads = c.threads});
    ASSERT_TRUE(o.result) << c.what << ": " << errorOf(o);
    EXPECT_EQ(o.result->Segments.size(), 2u) << c.what;
    EXPECT_EQ(o.result->Segments.back().Text, " Heard 10000 ms.") << c.what << ": the whole recording at once";
    // The one process gets the full thread count, not the share a part would have had.
    EXPECT_EQ(test::readAll(dir / "threads.transcript"), std::to_string(c.threads) + "\n") << c.what;
    EXPECT_FALSE(fs::exists(dir / "pid.2")) << c.what;
  }
}

TEST_F(PiecesEngine, APartFailingFailsTheJobAndStopsTheOthers) {
  struct Case {
    const char* what;
    std::string part2;
    // The second message names the transcript beside the recording, not the part's own output
    // file.
    std::string message;
  } cases[] = {
      {"exit status", "exit 3", "failed: whisper failed: exit status 3"},
      {"files not written", "exit 0", "failed: whisper failed: " + (dir / "in/talk.transcript") + ".txt was not written"},
  };
  // A transcript of an earlier run stays as it was.
  ASSERT_TRUE(fs::writeFile(dir / "in/talk.transcript.txt", "earlier\n"));
  for (const auto& c : cases) {
    // Part 2 waits 0.2 s so the others can start, then ends. They exec sleep, so the recorded pid
    // is the sleeper's own. With "exit 0" the lack of files has to be noticed when part 2 ends,
    // since the others would sleep on for 60 s.
    whisper(R"([ "$part" = 2 ] && { sleep 0.2; )" + c.part2 + R"(; }; [ "$part" != 2 ] && exec sleep 60)");
    const auto t0 = std::chrono::steady_clock::now();
    JobOutcome o = run();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s) << c.what << ": the others were stopped";
    ASSERT_TRUE(o.error) << c.what;
    EXPECT_FALSE(o.result);
    // The others are stopped on account of part 2, but the job must report that failure, not a
    // cancel.
    EXPECT_FALSE(o.error->canceled()) << c.what;
    // Part 2 runs from 3500 to 7000 ms; 3.5 s is written as 0:03, rounded down.
    EXPECT_EQ(o.error->message(), "The recording was recognised in 3 parts and part 2 of 3 (0:03 to 0:07) " + c.message)
        << c.what;
    EXPECT_EQ(test::readAll(dir / "in/talk.transcript.txt"), "earlier\n");
    EXPECT_EQ(test::entriesWithPrefix(dir / "in", "talk.transcript").size(), 1u) << c.what;
    expectNothingLeft();
  }
}

TEST_F(PiecesEngine, CancelMidPiecesLeavesNothing) {
  whisper("exec sleep 60");
  Context ctx = Context::background().child();
  // Cancels once all three pid files have text, so it comes while all the parts are at work. A
  // file just created is still empty, hence the check on content, not existence.
  std::thread canceller([&] {
    for (int part = 1; part <= 3; ++part)
      while (test::readAll(dir / ("pid." + std::to_string(part))).empty()) std::this_thread::sleep_for(5ms);
    ctx.cancel();
  });
  JobOutcome o = run({}, ctx);
  // Joined before the assertions: an ASSERT that returned with the thread still joinable would end
  // the test program.
  canceller.join();
  ASSERT_TRUE(o.error);
  EXPECT_TRUE(o.error->canceled()) << errorOf(o);
  EXPECT_EQ(test::entriesWithPrefix(dir / "in", "talk.transcript").size(), 0u);
  expectNothingLeft();
}

// The real tool with a model that speaks a fixed script in every 30 s window: a
// recording cut at its silences gives what one run gives, text and times.
TEST(PiecesRealTool, SameTranscriptAsOneRun) {
  LQ_REQUIRE_REAL_TOOLS();
  test::TempDir dir;
  ASSERT_TRUE(fs::mkdirAll(dir / "models", 0755));
  ASSERT_TRUE(fs::mkdirAll(dir / "tmp", 0700));
  ASSERT_TRUE(fs::mkdirAll(dir / "in", 0755));
  RunResult m = runCombined(Context::background(), test::testModelTool(), {dir / "models/ggml-tiny.bin"});
  ASSERT_TRUE(m.status) << m.output;
  // Sound throughout but for a second around each 30 s mark.
  std::vector<Span> loud;
  // Quiet runs from 29500 to 30500 and likewise around 60000 and 90000, so the middles are the 30
  // s marks themselves. Cuts there fall on the borders of the windows, and each part hears the
  // same windows as the single run.
  for (std::int64_t at = 0; at < 120000; at += 30000) loud.push_back({at + 500, at + 29500});
  ASSERT_TRUE(fs::writeFile(dir / "in/talk.wav", wavBytes(samples(120000, loud))));
  EnvGuard e1{"TRANSCRIBER_FFMPEG", std::nullopt};
  EnvGuard e2{"TRANSCRIBER_WHISPER", std::nullopt};
  EnvGuard e3{"TRANSCRIBER_MODELS", dir / "models"};
  EnvGuard e4{"TMPDIR", dir / "tmp"};
  tools::Resolver resolver;
  media::FFmpeg ffmpeg{resolver};
  // Equal to the length of the four parts, so a piece of exactly the minimum has to be allowed.
  WhisperCpp engine{resolver, ffmpeg, /*minPieceMs=*/30000};
  auto run = [&](int threads) {
    return test::collect(engine.Transcribe(Context::background(), "job-1",
                                           {.InputPath = dir / "in/talk.wav", .ModelName = "tiny", .Threads = threads}));
  };
  // Both runs use the same input path, so the results held in memory are compared, not the files
  // on disk.
  const JobOutcome one = run(1), parts = run(12);
  ASSERT_TRUE(one.result) << (one.error ? one.error->message() : "");
  ASSERT_TRUE(parts.result) << (parts.error ? parts.error->message() : "");
  EXPECT_EQ(one.result->RanOn, "CPU, 1 thread");
  EXPECT_EQ(parts.result->RanOn, "CPU, 12 threads in 4 parts side by side");
  EXPECT_EQ(parts.result->Text, one.result->Text);
  const auto& a = one.result->Segments;
  const auto& b = parts.result->Segments;
  ASSERT_EQ(a.size(), b.size());
  ASSERT_GE(a.size(), 8u) << "the script, once per 30 s window";
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_LE(std::llabs(a[i].StartMs - b[i].StartMs), 20) << i;
    EXPECT_LE(std::llabs(a[i].EndMs - b[i].EndMs), 20) << i;
  }
  EXPECT_TRUE(test::entriesWithPrefix(dir / "tmp", "lumenquill-").empty());
}

/*
 * Drives Report the way a run does, with started, progress, an outcome and then summary, and
 * checks the text it writes as JSON lines, plain lines or terminal bars. Captured supplies two
 * in-memory streams in place of stdout and stderr and returns what each has received so far. A
 * file's name is given once, to started, and later calls refer to it by id, so the expected lines
 * also show that Report remembers the pairing. Failures are expected on the error stream in JSON
 * and plain styles alike, even when quiet.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/cli/report.hpp"

using namespace lq;
using namespace lq::cli;
using namespace std::chrono_literals;
using nlohmann::json;

TEST(Report, ClockAndTimeLeft) {
  EXPECT_EQ(Report::clock(0), "0:00");
  EXPECT_EQ(Report::clock(75), "1:15");
  // 3662 s brings in the hours, and the minutes are then padded to two digits; below an hour they
  // are not.
  EXPECT_EQ(Report::clock(3600 + 62), "1:01:02");
  // Too little gone, or too soon, to say.
  EXPECT_EQ(Report::timeLeft(-1, 0.5, 10s), -1);
  // Ten seconds have passed, but a gain of 0.01 is too small to project from; on the next line the
  // gain is ample and the time too short.
  EXPECT_EQ(Report::timeLeft(0.2, 0.21, 10s), -1);
  EXPECT_EQ(Report::timeLeft(0.2, 0.5, 500ms), -1);
  // 0.3 of the scale in 30 s: the 0.4 up to the recognition's end takes 40 s more.
  EXPECT_EQ(Report::timeLeft(0.25, 0.55, 30s), 40);
  // 0.99 is already past the recognition's end at 0.95, so the answer stops at 0 rather than going
  // negative.
  EXPECT_EQ(Report::timeLeft(0.2, 0.99, 30s), 0);
}

// Everything a run writes, split into the two streams.
struct Captured {
  Captured() : out(open_memstream(&outBuf, &outLen)), err(open_memstream(&errBuf, &errLen)) {}
  // Closing a memory stream flushes it and may move its buffer, so the buffers are freed only
  // afterwards.
  ~Captured() {
    std::fclose(out);
    std::fclose(err);
    std::free(outBuf);
    std::free(errBuf);
  }
  std::vector<json> outJson() {
    // open_memstream brings the pointer and length up to date only on a flush or close, so each
    // reader flushes first.
    std::fflush(out);
    std::vector<json> lines;
    std::istringstream in(std::string(outBuf, outLen));
    for (std::string l; std::getline(in, l);) lines.push_back(json::parse(l));
    return lines;
  }
  std::string outText() {
    std::fflush(out);
    return std::string(outBuf, outLen);
  }
  std::string errText() {
    std::fflush(err);
    return std::string(errBuf, errLen);
  }
  Streams streams() { return {.out = out, .err = err}; }
  // Members are initialised in declaration order: these must be null and zero before the streams
  // below are opened on their addresses, or the initialisers would run after open_memstream.
  char* outBuf = nullptr;
  char* errBuf = nullptr;
  std::size_t outLen = 0, errLen = 0;
  std::FILE* out;
  std::FILE* err;
};

TEST(Report, JsonLinesCarryEveryEventAndOutcome) {
  Captured c;
  {
    // The report's life ends with this block, so the lines read afterwards are all it wrote.
    Report r(c.streams(), Style::Json, false);
    r.started(0, "a.mp3");
    r.started(1, "b\xff.mp3");
    r.progress(0, {"transcribing", "[00:00.000 --> 00:02.000] Hi", 0.5});
    r.done(0, {.Text = " Hi\n", .TextPath = "/o/a.transcript.txt", .DurationMs = 2000, .RanOn = "CPU, 4 threads"});
    r.failed(1, Error("ffmpeg failed: invalid data").withProblem(Problem::NotMedia));
    r.summary({.done = 1, .failed = 1}, 1500ms, 1);
  }
  const auto lines = c.outJson();
  // An assertion that stops the test, because the indexing below would run off a shorter vector.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], (json{{"event", "started"}, {"file", "a.mp3"}}));
  EXPECT_EQ(lines[1]["file"], "b\xef\xbf\xbd.mp3");  // a name that is not text still makes valid JSON
  EXPECT_EQ(lines[2], (json{{"event", "progress"},
                            {"file", "a.mp3"},
                            {"stage", "transcribing"},
                            {"progress", 0.5},
                            {"message", "[00:00.000 --> 00:02.000] Hi"}}));
  EXPECT_EQ(lines[3]["event"], "result");
  EXPECT_EQ(lines[3]["textPath"], "/o/a.transcript.txt");
  EXPECT_EQ(lines[3]["durationMs"], 2000);
  EXPECT_EQ(lines[3]["ranOn"], "CPU, 4 threads");
  EXPECT_EQ(lines[4]["event"], "error");
  EXPECT_EQ(lines[4]["problem"], "not_media");
  EXPECT_EQ(lines[4]["message"], "ffmpeg failed: invalid data");
  // Counts of zero are still written here, while the plain summary leaves them out; 1500 ms
  // becomes 1.5.
  EXPECT_EQ(lines[5], (json{{"event", "summary"},
                            {"done", 1},
                            {"failed", 1},
                            {"canceled", 0},
                            {"notStarted", 0},
                            {"seconds", 1.5},
                            {"status", 1}}));
  EXPECT_EQ(c.errText(),
            "lumenquill: b\xef\xbf\xbd.mp3: This is not an audio or video file that can be read. "
            "(ffmpeg failed: invalid data)\n");
}

// Progress on a pipe is thinned to tenths: 0.15 prints, 0.17 is in the same tenth and does not,
// 0.31 does.
TEST(Report, PlainLinesOnAPipeAndQuiet) {
  struct Case {
    bool quiet;
    std::string out;
  };
  const Case cases[] = {
      {false,
       "a.mp3: started\na.mp3: probing 2%\na.mp3: transcribing 15%\na.mp3: transcribing 31%\n"
       "a.mp3: done: /o/a.transcript.txt\nb.mp3: cancelled\n2 files: 1 done, 1 cancelled in 2.0 s\n"},
      {true, ""},
  };
  for (const auto& k : cases) {
    Captured c;
    Report r(c.streams(), Style::Lines, k.quiet);
    r.started(0, "a.mp3");
    r.started(1, "b.mp3");
    r.progress(0, {"probing", "", 0.02});
    r.progress(0, {"transcribing", "", 0.15});
    r.progress(0, {"transcribing", "", 0.17});  // same tenth: no line
    r.progress(0, {"transcribing", "", 0.31});
    r.done(0, {.TextPath = "/o/a.transcript.txt"});
    r.canceled(1);
    r.summary({.done = 1, .canceled = 1}, 2s, 130);
    // started(1) is its own line too when not quiet.
    std::string want = k.out;
    // Lands right after the first file's started line. The quiet case must skip this: its text is
    // empty, find would give npos and insert would throw.
    if (!k.quiet) want.insert(want.find("a.mp3: probing"), "b.mp3: started\n");
    EXPECT_EQ(c.outText(), want);
    EXPECT_EQ(c.errText(), "");
  }
}

TEST(Report, BarsRedrawInPlaceAndLeaveTheOutcomes) {
  Captured c;
  Streams io = c.streams();
  // A memory stream is no terminal, so the test states by hand that it is one and how wide.
  io.terminal = true;
  io.columns = 60;
  Report r(io, Style::Bars, false);
  r.started(0, "a.mp3");
  r.progress(0, {"transcribing", "", 0.5});
  r.done(0, {.TextPath = "/o/a.transcript.txt"});
  const std::string out = c.outText();
  EXPECT_NE(out.find("a.mp3"), std::string::npos);
  EXPECT_NE(out.find(" 50%  transcribing"), std::string::npos) << out;
  // The sequence moves the cursor up one line and clears from there to the end of the screen.
  EXPECT_NE(out.find("\x1b[1A\x1b[J"), std::string::npos) << "the bar is taken back before the next draw";
  EXPECT_TRUE(out.ends_with("a.mp3: done: /o/a.transcript.txt\n")) << out;
}

TEST(Report, AFailureIsOneLineWhateverTheToolSaid) {
  struct Case {
    Error error;
    std::string says;
  };
  // Line breaks in a message are folded: after a colon they become a space, elsewhere "; ", and
  // blank or trailing ones vanish. A known problem puts its own sentence first with the message in
  // brackets, and the third case shows that a wrapped error keeps the problem of its cause.
  const Case cases[] = {
      {Error("could not read duration of a.mp3:\n[mp3 @ 0x1] low score\n\nfile:a.mp3: Invalid argument\n"),
       "could not read duration of a.mp3: [mp3 @ 0x1] low score; file:a.mp3: Invalid argument"},
      {Error("whisper failed: exit status 1").withProblem(Problem::ModelDamaged),
       "The model file is damaged; delete it and download it again. (whisper failed: exit status 1)"},
      {Error::wrap("job failed: no space", Error("write: no space").withProblem(Problem::DiskFull)),
       "There is no room left on the disk. (job failed: no space)"},
  };
  for (const auto& c : cases) {
    Captured cap;
    Report r(cap.streams(), Style::Lines, true);
    r.started(0, "a.mp3");
    r.failed(0, c.error);
    EXPECT_EQ(cap.errText(), "lumenquill: a.mp3: " + c.says + "\n");
  }
}

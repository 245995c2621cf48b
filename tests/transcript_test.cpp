// What the engine makes of a transcript beyond the tool's files: words from token
// times, cues within a line limit, looped passages, and times after skipped silence.
#include <gtest/gtest.h>

#include "core/engine/repeats.hpp"
#include "core/engine/whispercpp/vadtimes.hpp"
#include "core/output/output.hpp"
#include "core/output/subtitles.hpp"

using namespace lq;
using output::Cue;
using output::Segment;
using output::Word;

TEST(Words, FromTheFullJSONsTokens) {
  auto segs = output::ParseWhisperJSONText(R"({"transcription":[
    {"offsets":{"from":0,"to":3000},"text":" Unbelievable, right?","tokens":[
      {"text":"[_BEG_]","offsets":{"from":0,"to":0}},
      {"text":" Un","offsets":{"from":0,"to":300}},{"text":"believ","offsets":{"from":300,"to":900}},
      {"text":"able","offsets":{"from":900,"to":1200}},{"text":",","offsets":{"from":1200,"to":1250}},
      {"text":" right","offsets":{"from":1300,"to":2000}},{"text":"?","offsets":{"from":2000,"to":2100}},
      {"text":"[_TT_150]","offsets":{"from":3000,"to":3000}}]},
    {"offsets":{"from":3000,"to":4000},"text":" no times","tokens":[{"text":" no"},{"text":" times","offsets":{"from":1,"to":2}}]},
    {"offsets":{"from":4000,"to":5000},"text":" plain"}]})");
  ASSERT_TRUE(segs) << segs.error().message();
  ASSERT_EQ(segs->size(), 3u);
  // A token starting with a blank opens a word and the others extend it: Un, believ, able and the
  // comma run from 0 to 1250. The bracketed markers add neither text nor time.
  EXPECT_EQ((*segs)[0].Words, (std::vector<Word>{{0, 1250, " Unbelievable,"}, {1300, 2100, " right?"}}));
  EXPECT_TRUE((*segs)[1].Words.empty()) << "some words without times: none";
  EXPECT_TRUE((*segs)[2].Words.empty());
}

TEST(FitWords, InOrderAndInsideTheSegment) {
  Segment s{1000, 2000, " a b c d", {{900, 1100, " a"}, {1050, 1040, " b"}, {1500, 2600, " c"}, {2500, 2700, " d"}}};
  // Times are pulled into 1000-2000 and an end is never left before its start: a starts at 1000
  // instead of 900, b ends at 1050 instead of 1040, c is cut to 2000 and d shrinks to nothing at
  // 2000. Overlap stays, since b still starts before a ends.
  output::FitWords(s);
  EXPECT_EQ(s.Words, (std::vector<Word>{{1000, 1100, " a"}, {1050, 1050, " b"}, {1500, 2000, " c"}, {2000, 2000, " d"}}));
}

TEST(PlainText, WholeSegmentsWithoutLeadingBlanks) {
  EXPECT_EQ(output::PlainText({{0, 1, " This is the weekly team meeting."}, {1, 2, "  "}, {2, 3, "\tNext."}}),
            "This is the weekly team meeting.\nNext.\n");
  // Blanks go from the start of each line but line breaks stay, so the line holding one blank
  // becomes an empty line.
  EXPECT_EQ(output::Unindented(" a\n  b c\n\n \nd"), "a\nb c\n\n\nd");
}

// With word times and limit 12, "This is the" has 11 characters and weekly no longer fits; "weekly
// team" fills the second line, so "meeting." opens a new cue at its own start, 2000.
TEST(LayOutCues, Table) {
  const Segment timed{0, 4000, " This is the weekly team meeting.",
                      {{0, 400, " This"}, {400, 600, " is"}, {600, 800, " the"}, {800, 1500, " weekly"},
                       {1500, 2000, " team"}, {2000, 4000, " meeting."}}};
  struct Case {
    const char* name;
    std::vector<Segment> segs;
    // Characters allowed in a line, the limit itself included: "aaaa bbbb" fits in 9. Zero turns
    // splitting off.
    std::int64_t limit;
    std::vector<Cue> want;
  } cases[] = {
      {"no limit: a cue a segment", {timed, {5000, 6000, " Next."}}, 0,
       {{0, 4000, {"This is the weekly team meeting."}}, {5000, 6000, {"Next."}}}},
      {"two lines a cue, then a new cue from the next word's start", {timed}, 12,
       {{0, 2000, {"This is the", "weekly team"}}, {2000, 4000, {"meeting."}}}},
      {"wide enough for one line", {timed}, 40, {{0, 4000, {"This is the weekly team meeting."}}}},
      {"a word longer than the limit keeps a line of its own", {timed}, 3,
       {{0, 600, {"This", "is"}}, {600, 1500, {"the", "weekly"}}, {1500, 4000, {"team", "meeting."}}}},
      {"never across segments", {{0, 1000, " a", {{0, 1000, " a"}}}, {1000, 2000, " b", {{1000, 2000, " b"}}}}, 20,
       {{0, 1000, {"a"}}, {1000, 2000, {"b"}}}},
      {"no word times: the text split, times by characters", {{0, 1000, " aaaa bbbb cccc dddd"}}, 9,
       {{0, 1000, {"aaaa bbbb", "cccc dddd"}}}},
      {"no word times, more than one cue", {{0, 1900, " aaaa bbbb cccc dddd"}}, 4,
       {{0, 900, {"aaaa", "bbbb"}}, {1000, 1900, {"cccc", "dddd"}}}},
      {"characters, not bytes", {{0, 1000, " Grüße über alles", {}}}, 11, {{0, 1000, {"Grüße über", "alles"}}}},
      {"blank segment gives no cue", {{0, 1000, "  "}}, 10, {}},
  };
  // Without word times a segment's span is shared out by character: 19 characters over 1900 ms
  // make 100 ms each, so cccc, after 10 characters, starts at 1000. "Grüße über" is 10 characters
  // but 13 bytes, so counting bytes would break it at limit 11.
  for (const auto& c : cases) EXPECT_EQ(output::LayOutCues(c.segs, c.limit), c.want) << c.name;
}

TEST(Subtitles, Formats) {
  // 3723004 ms is 1 h, 2 min, 3 s and 4 ms, which shows that the fields are padded with zeros.
  const std::vector<Cue> cues = {{0, 1500, {"Hello", "world."}}, {3723004, 3724000, {"Bye."}}};
  EXPECT_EQ(output::SrtText(cues),
            "1\n00:00:00,000 --> 00:00:01,500\nHello\nworld.\n\n2\n01:02:03,004 --> 01:02:04,000\nBye.\n\n");
  EXPECT_EQ(output::VttText(cues),
            "WEBVTT\n\n00:00:00.000 --> 00:00:01.500\nHello\nworld.\n\n01:02:03.004 --> 01:02:04.000\nBye.\n\n");
  EXPECT_EQ(output::VttText({}), "WEBVTT\n\n");
}

TEST(FindRepeats, Table) {
  // Lays the texts end to end, one second each, so segment i spans i to i + 1 seconds and the
  // expected times follow from the indexes.
  auto segs = [](std::vector<std::string> texts) {
    std::vector<Segment> out;
    std::int64_t t = 0;
    for (auto& s : texts) {
      out.push_back({t, t + 1000, s});
      t += 1000;
    }
    return out;
  };
  using engine::Repeat;
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    // First and last segment index, both included, then start and end in ms: four c at indexes 3
    // to 6 give 3000 to 7000.
    std::vector<Repeat> want;
  } cases[] = {
      {"three alike, case and punctuation aside",
       {" Welcome.", " Thank you.", " thank you!", " Thank  you...", " Bye."},
       {{1, 3, 1000, 4000}}},
      {"two alike are speech", {" Yes.", " Yes.", " No."}, {}},
      {"one phrase said over and over in one segment", {" Okay.", " thank you thank you thank you thank"},
       {{1, 1, 1000, 2000}}},
      {"a word said three times", {" no, no, no"}, {{0, 0, 0, 1000}}},
      {"a phrase twice is speech", {" thank you thank you"}, {}},
      {"a phrase longer than eight words is not a loop",
       {" one two three four five six seven eight nine one two three four five six seven eight nine one two three "
        "four five six seven eight nine"},
       {}},
      {"blank segments are no run", {" ", "", " "}, {}},
      {"two runs", {" a b", " a b", " a b", " c", " c", " c", " c"}, {{0, 2, 0, 3000}, {3, 6, 3000, 7000}}},
      {"other scripts", {" 谢谢", " 谢谢。", " 谢谢！"}, {{0, 2, 0, 3000}}},
  };
  // Three rounds are the least that counts, across segments or inside one; a trailing part of a
  // fourth, as in the thank you row, doesn't hide the loop.
  for (const auto& c : cases) EXPECT_EQ(engine::FindRepeats(segs(c.texts)), c.want) << c.name;
}

TEST(VadTimes, MapsKeptAudioBackToTheFile) {
  engine::whispercpp::VadTimes v;
  EXPECT_EQ(v.toOriginal(1234), 1234) << "nothing skipped";
  // The tool's log of a run with speech at 1.03-2.91 s and 6.24-8.00 s.
  for (const char* line : {
           "whisper_vad: Including segment 0: 1.03 - 3.01 (duration: 1.98)",
           "whisper_vad: vad_segment_info: orig_start: 1.03, orig_end: 2.91, vad_start: 0.00, vad_end: 1.88",
           "whisper_vad: vad_segment_info: orig_start: 6.24, orig_end: 8.00, vad_start: 2.08, vad_end: 3.84",
           "[00:00:01.030 --> 00:00:03.570]   Hello world.",
       })
    v.feed(line);
  // Four lines went in, but only the two vad_segment_info lines make spans.
  ASSERT_EQ(v.spans().size(), 2u);
  EXPECT_EQ(v.spans()[1].origStartMs, 6240);
  // Inside a span the offset carries over: 3000 is 920 past 2080, so it maps to 6240 + 920 = 7160.
  // Between spans and past the end the time holds at the previous span's original end, so 1930
  // gives 2910.
  struct Case {
    std::int64_t kept, orig;
  } cases[] = {
      {0, 1030},     {940, 1970},  {1880, 2910},  // inside the first span
      {1930, 2910},                               // the overlap the tool keeps after it
      {2080, 6240},  {3000, 7160}, {3840, 8000},  // the second span
      {9999, 8000},                               // past the end
  };
  for (const auto& c : cases) EXPECT_EQ(v.toOriginal(c.kept), c.orig) << c.kept;
}

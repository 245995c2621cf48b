/*
 * Pins the JSON exchanged with the page, key by key and type by type. Outgoing records are
 * converted to json and compared with literals, including which optional keys are left out and
 * what becomes of bytes that are not UTF-8. Incoming jobs go the other way through
 * decodeTranscribeJob, which either fills a TranscribeJob or names the field it refuses. Paths
 * must survive the round trip byte for byte, while other texts may lose their invalid bytes. The
 * quoting used for messages is checked last.
 */
#include "app/backend/records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <set>

namespace lq::backend {
namespace {

using nlohmann::json;

// Key names alone, so a test can tell a key that is absent from one that is present but empty.
std::set<std::string> keysOf(const json& j) {
  std::set<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.insert(it.key());
  return k;
}

TEST(Records, ResultOmitsEmptyOptionalKeys) {
  // The empty srtPath and vttPath and the empty segment list must leave no key behind.
  TranscribeResult plain{"id", "", "/o/a.transcript.txt", "", "", "/o/a.transcript.json", 1234, {}};
  json j = plain;
  EXPECT_EQ(keysOf(j), (std::set<std::string>{"jobId", "text", "textPath", "jsonPath", "durationMs"}));
  EXPECT_EQ(j["text"], "");  // always written, even empty
  EXPECT_TRUE(j["durationMs"].is_number_integer());

  // A duration of 5'000'000'000 does not fit in 32 bits, so a narrower type anywhere on the way
  // would change it.
  TranscribeResult full{"id", "hi", "t", "s", "v", "j", 5'000'000'000,
                        {{0, 2000, " Hello", {{0, 900, " Hel"}, {900, 2000, "lo"}}}, {2000, 4000, " x"}},
                        "CPU, 12 threads", {{0, 1, 0, 4000}}};
  j = full;
  EXPECT_EQ(keysOf(j), (std::set<std::string>{"jobId", "text", "textPath", "srtPath", "vttPath", "jsonPath", "durationMs",
                                              "segments", "ranOn", "repeats"}));
  EXPECT_EQ(j["segments"][0]["words"],
            (json{{{"startMs", 0}, {"endMs", 900}, {"text", " Hel"}}, {{"startMs", 900}, {"endMs", 2000}, {"text", "lo"}}}));
  EXPECT_EQ(j["repeats"], (json{{{"firstSegment", 0}, {"lastSegment", 1}, {"startMs", 0}, {"endMs", 4000}}}));
  EXPECT_EQ(j["ranOn"], "CPU, 12 threads");
  EXPECT_EQ(j["durationMs"].get<std::int64_t>(), 5'000'000'000);
  ASSERT_EQ(j["segments"].size(), 2u);
  // The second segment was given no words, so it has no words key at all, not an empty list.
  EXPECT_EQ(j["segments"][1], (json{{"startMs", 2000}, {"endMs", 4000}, {"text", " x"}}));
  EXPECT_TRUE(j["segments"][0]["startMs"].is_number_integer());
}

TEST(Records, EventAlwaysHasAllKeysAndADoubleProgress) {
  // The progress given is an integer zero; it must still come out as a floating-point number, the
  // same type as 0.5 does.
  json j = TranscribeEvent{"id", "", "", 0};
  EXPECT_EQ(keysOf(j), (std::set<std::string>{"jobId", "stage", "message", "progress", "mediaDoneMs"}));
  EXPECT_TRUE(j["progress"].is_number_float());
  EXPECT_DOUBLE_EQ((json(TranscribeEvent{"id", "transcribing", "x", 0.5})["progress"].get<double>()), 0.5);
}

// Whole payloads are compared, so an extra key fails as much as a missing one. Optional ones such
// as kind, info and error appear only in the cases that set them, and soundTracks is 1 where the
// record does not say.
TEST(Records, PayloadShapes) {
  struct Case {
    json got;
    json want;
  };
  const Case cases[] = {
      {MediaInfo{"/m/a b.mp3", "a b.mp3", 5'000'000'000, 10000},
       {{"path", "/m/a b.mp3"}, {"name", "a b.mp3"}, {"sizeBytes", 5'000'000'000}, {"durationMs", 10000},
        {"soundTracks", 1}}},
      {ModelInfo{"base", 147951465, true, 147951460, 0},
       {{"name", "base"}, {"sizeBytes", 147951465}, {"installed", true}, {"diskBytes", 147951460}, {"partBytes", 0}}},
      {TranscribeError{"id", "boom"}, {{"jobId", "id"}, {"error", "boom"}}},
      {TranscribeError{"id", "x has no sound track", "no_sound"},
       {{"jobId", "id"}, {"error", "x has no sound track"}, {"kind", "no_sound"}}},
      {MediaProbed{"b", "/m/a.mp3", MediaInfo{"/m/a.mp3", "a.mp3", 5, 6, 2}, "", ""},
       {{"batch", "b"},
        {"path", "/m/a.mp3"},
        {"name", "a.mp3"},
        {"info", {{"path", "/m/a.mp3"}, {"name", "a.mp3"}, {"sizeBytes", 5}, {"durationMs", 6}, {"soundTracks", 2}}}}},
      {MediaProbed{"b", "/m/v.mp4", std::nullopt, "v.mp4 has no sound track", "no_sound"},
       {{"batch", "b"}, {"path", "/m/v.mp4"}, {"name", "v.mp4"}, {"error", "v.mp4 has no sound track"},
        {"kind", "no_sound"}}},
      {MediaProbesDone{"b"}, {{"batch", "b"}}},
      {TranscribeCanceled{"id"}, {{"jobId", "id"}}},
      {ModelProgress{"tiny", 5, 10}, {{"name", "tiny"}, {"received", 5}, {"total", 10}}},
      {ModelDone{"tiny"}, {{"name", "tiny"}}},
      {ModelError{"tiny", "checksum mismatch", "damaged"},
       {{"name", "tiny"}, {"error", "checksum mismatch"}, {"kind", "damaged"}}},
      // Only a shortage of space carries its numbers.
      {ModelError{"tiny", "not enough disk space", "disk_space", 10, 3},
       {{"name", "tiny"}, {"error", "not enough disk space"}, {"kind", "disk_space"}, {"neededBytes", 10},
        {"freeBytes", 3}}},
      {ModelsChanged{}, json::object()},
      {ModelCanceled{"tiny"}, {{"name", "tiny"}}},
      {FilesOpened{{"/m/a b.mp3", "/m/c.wav"}}, {{"paths", {"/m/a b.mp3", "/m/c.wav"}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.want);
    // The JSON library holds 5 and 5.0 equal, so the comparison above would accept a
    // floating-point number. The type of each top-level number is therefore checked by itself.
    for (auto it = c.got.begin(); it != c.got.end(); ++it)
      if (it->is_number()) {
        EXPECT_TRUE(it->is_number_integer()) << it.key();
      }
  }
}

// Tool output and file names may hold any bytes; the payload must still serialise.
// Texts get U+FFFD; paths and file names go in the form that decodes to their bytes.
TEST(Records, InvalidUtf8IsReplacedOrEncodedNotThrown) {
  // 0xC3 opens a two-byte sequence but 0x28 cannot continue it, so only 0xC3 is invalid and the
  // bracket stays. 0xFF is not valid anywhere in UTF-8.
  const std::string bad = "caf\xC3\x28 \xFF end";
  // An invalid byte b in a path becomes the private-use character U+F700 + b: 0xC3 gives U+F7C3
  // and 0xFF gives U+F7FF, from which the byte can be had back. U+FFFD in the next form keeps
  // nothing of it.
  const std::string enc = "caf\uF7C3( \uF7FF end";
  const std::string rep = "caf\uFFFD( \uFFFD end";
  struct Case {
    json got, want;
  } cases[] = {
      {TranscribeEvent{"id", "transcribing", "[00:00:00.000 --> 00:00:01.000] " + bad, 0.2, 1000},
       {{"jobId", "id"}, {"stage", "transcribing"}, {"message", "[00:00:00.000 --> 00:00:01.000] " + rep},
        {"progress", 0.2}, {"mediaDoneMs", 1000}}},
      {TranscribeResult{"id", bad, "/o/" + bad + ".txt", "/o/" + bad + ".srt", "", "", 1, {{0, 1, bad}}},
       {{"jobId", "id"}, {"text", rep}, {"textPath", "/o/" + enc + ".txt"}, {"srtPath", "/o/" + enc + ".srt"},
        {"durationMs", 1}, {"segments", {{{"startMs", 0}, {"endMs", 1}, {"text", rep}}}}}},
      {MediaInfo{"/m/" + bad, bad, 1, 1},
       {{"path", "/m/" + enc}, {"name", enc}, {"sizeBytes", 1}, {"durationMs", 1}, {"soundTracks", 1}}},
      {TranscribeError{"id", "could not read duration of " + bad},
       {{"jobId", "id"}, {"error", "could not read duration of " + rep}}},
      {FilesOpened{{"/m/ok.mp3", "/m/" + bad + ".mp3"}}, {{"paths", {"/m/ok.mp3", "/m/" + enc + ".mp3"}}}},
  };
  for (const auto& c : cases) {
    // dump() throws on a string that is not UTF-8, whereas comparing two values would not notice
    // it.
    ASSERT_NO_THROW((void)c.got.dump());
    EXPECT_EQ(c.got, c.want);
  }
}

// The page sends back what it was given; the job gets the file's own bytes.
TEST(Records, DecodeTranscribeJobGivesPathsTheirBytes) {
  auto job = decodeTranscribeJob(json{{"inputPath", "/m/bad\uF7FFname.mp3"}, {"outputDir", "/o/\uF7C3\uF7A9"},
                                      {"modelName", "\uF7FF"}});
  ASSERT_TRUE(job) << job.error().message();
  EXPECT_EQ(job->InputPath, "/m/bad\xFFname.mp3");
  // The two characters decode one by one to 0xC3 and 0xA9, even though the bytes together happen
  // to be valid UTF-8.
  EXPECT_EQ(job->OutputDir, "/o/\xC3\xA9");
  EXPECT_EQ(job->ModelName, "\uF7FF");  // not a path: left as it came
}

// An absent key, a null value and a null document all leave the defaults, and unknown keys are
// ignored whatever their type. A known key of the wrong type is refused and not converted: "42"
// and 4.5 are no integers, and 1 is no boolean. Threads outside 0 to 1024 are refused, not
// clamped.
TEST(Records, DecodeTranscribeJob) {
  struct Case {
    const char* input;
    std::optional<TranscribeJob> want;
    const char* error = "";
  };
  const Case cases[] = {
      {R"({"inputPath":"/a.mp3","language":"de","modelName":"base","translate":true,"timestamps":true,"outputDir":"/o","maxLineChars":42,"skipSilence":true,"quickDecoding":true,"threads":4})",
       TranscribeJob{"/a.mp3", "de", "base", true, true, "/o", 42, true, true, 4}},
      {"{}", TranscribeJob{}},
      {R"({"inputPath":"/a.mp3","extra":[1,2],"jobId":5})", TranscribeJob{"/a.mp3"}},
      {R"({"inputPath":null,"translate":null})", TranscribeJob{}},
      {"null", TranscribeJob{}},
      {R"({"inputPath":5})", std::nullopt, "inputPath: expected a string"},
      {R"({"translate":"yes"})", std::nullopt, "translate: expected a boolean"},
      {R"({"timestamps":1})", std::nullopt, "timestamps: expected a boolean"},
      {R"({"outputDir":{}})", std::nullopt, "outputDir: expected a string"},
      {R"({"maxLineChars":"42"})", std::nullopt, "maxLineChars: expected an integer"},
      {R"({"maxLineChars":4.5})", std::nullopt, "maxLineChars: expected an integer"},
      {R"({"threads":-1})", std::nullopt, "threads: must be from 0 to 1024: -1"},
      {R"({"threads":100000})", std::nullopt, "threads: must be from 0 to 1024: 100000"},
      {R"(["/a.mp3"])", std::nullopt, "expected an object"},
      {R"("/a.mp3")", std::nullopt, "expected an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = decodeTranscribeJob(json::parse(c.input));
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(Records, QuoteLikeGo) {
  const std::pair<std::string, std::string> cases[] = {
      {"tiny", R"("tiny")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"l1\nl2\t\r\x01\x7f", R"("l1\nl2\t\r\x01\x7f")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xFF\xC3", R"("bad\xff\xc3")"},
      {"\xC2\x85|\xE2\x80\xA8", R"("\u0085|\u2028")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(quote(in), want);
}

}  // namespace
}  // namespace lq::backend

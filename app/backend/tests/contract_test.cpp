// The records' JSON forms hold exactly the fields the contract table lists: every field
// when all are set, and the ones not omitted when all are empty. A field written or read
// on one side only, or a record of the table without a check here, fails.
#include "app/backend/contract.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "app/backend/app.hpp"
#include "app/backend/records.hpp"
#include "app/backend/session.hpp"
#include "app/backend/tests/support.hpp"

namespace lq::backend::test {
namespace {

using nlohmann::json;

// Throws for a name the table lacks, so a misspelt key in the maps below fails its test instead of
// comparing against nothing. The reference points into contract::records itself.
const contract::Record& recordNamed(std::string_view name) {
  for (const auto& r : contract::records)
    if (r.name == name) return r;
  throw std::out_of_range("no record " + std::string(name));
}

// Top-level keys only. A nested object counts as one key here; its own fields are checked under
// the record that describes it.
std::set<std::string> keysOf(const json& j) {
  std::set<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.insert(it.key());
  return k;
}

// With withOmitted, every field of the record; without it, only those that must be written even
// when empty.
std::set<std::string> listed(std::string_view record, bool withOmitted) {
  std::set<std::string> k;
  for (const auto& f : recordNamed(record).fields)
    if (withOmitted || !f.omitted) k.insert(std::string(f.name));
  return k;
}

// A record's JSON with every field set, and with every field empty.
struct Forms {
  json full;
  json bare;
};

// A finished item. Values are given by position, so a field inserted in the middle of SessionJob
// shifts all that follow. The error texts stay empty here, as they belong to a failed item; the
// SessionJob entry below adds them.
SessionJob doneJob() {
  SessionJob j{"/m/a.mp3", "a.mp3", 1, 2, "done", "base", "de", true, true, 42, true, "/m/a.txt", "/m/a.json",
               "/m/a.srt", "/m/a.vtt", 3, 4, true, "", "", "/out", true, true};
  return j;
}

// Maps each record's name in the table to a function that builds its two forms. Records that exist
// only inside another one, such as Word or JobSettings, are cut out of the enclosing record's
// JSON. Some functions hold a reference to app, so the map must not outlive it.
std::map<std::string, std::function<Forms()>> outgoing(App& app) {
  const TranscribeResult result{"id", "t", "/o/a.txt", "/o/a.srt", "/o/a.vtt", "/o/a.json", 5,
                                {{0, 1, "x", {{0, 1, "x"}}}}, "CPU", {{0, 0, 0, 1}}, 2, 3, "fra"};
  SessionJob newJob;
  newJob.Status = "new";
  return {
      {"TranscribeEvent", [] { return Forms{TranscribeEvent{"id", "s", "m", 0.5, 1, output::Segment{0, 1, "x", {}}}, TranscribeEvent{}}; }},
      {"Segment", [result] { return Forms{json(result)["segments"][0], json::object({{"startMs", 0}, {"endMs", 0}, {"text", ""}})}; }},
      {"Word", [result] {
         // The bare form needs a word to cut out, so it encodes a result with one empty segment
         // that holds one default word.
         return Forms{json(result)["segments"][0]["words"][0], json(TranscribeResult{.Segments = {{0, 0, "", {{}}}}})["segments"][0]["words"][0]};
       }},
      {"Repeat", [result] { return Forms{json(result)["repeats"][0], json(TranscribeResult{.Repeats = {{}}})["repeats"][0]}; }},
      {"TranscribeResult", [result] { return Forms{result, TranscribeResult{}}; }},
      {"TranscribeError", [] { return Forms{TranscribeError{"id", "e", "no_sound"}, TranscribeError{}}; }},
      {"SoundTrack", [result] {
         // Only the language is cleared. The numbers beside it stay set, so there is still a
         // soundTrack object to look at and the two forms differ in that one field.
         TranscribeResult untagged = result;
         untagged.SoundTrackLanguage = "";
         return Forms{json(result)["soundTrack"], json(untagged)["soundTrack"]};
       }},
      {"MediaProbed", [] {
         // A probe ends with either the media's details or an error, so no single value fills
         // every field. The JSON of one success and one failure is merged to get all the keys.
         json full = MediaProbed{"b", "/m/a.mp3", MediaInfo{"/m/a.mp3", "a.mp3", 1, 2}, "", ""};
         full.update(json(MediaProbed{"b", "/m/a.mp3", std::nullopt, "a.mp3 has no sound track", "no_sound"}));
         return Forms{full, MediaProbed{}};
       }},
      {"MediaProbesDone", [] { return Forms{MediaProbesDone{"b"}, MediaProbesDone{}}; }},
      {"TranscribeCanceled", [] { return Forms{TranscribeCanceled{"id"}, TranscribeCanceled{}}; }},
      {"MediaInfo", [] { return Forms{MediaInfo{"/m/a.mp3", "a.mp3", 1, 2}, MediaInfo{}}; }},
      {"ModelInfo", [] { return Forms{ModelInfo{"base", 1, true, 2, 3}, ModelInfo{}}; }},
      {"ModelProgress", [] { return Forms{ModelProgress{"base", 1, 2}, ModelProgress{}}; }},
      {"ModelName", [] { return Forms{ModelDone{"base"}, ModelCanceled{}}; }},
      {"ModelError", [] { return Forms{ModelError{"base", "e", "disk_space", 1, 2}, ModelError{}}; }},
      {"ModelsChanged", [] { return Forms{ModelsChanged{}, ModelsChanged{}}; }},
      {"FilesOpened", [] { return Forms{FilesOpened{{"/m/a.mp3"}}, FilesOpened{}}; }},
      {"Language", [&app] { return Forms{app.Languages().at(0), app.Languages().at(0)}; }},
      {"SessionSettings",
       [] { return Forms{SessionSettings{"fast", "base", "de", true, true, 42, true, "/out", "pt-BR", "quick", 2}, SessionSettings{}}; }},
      {"JobSettings", [] {
         // The fields cleared here are the ones the settings leave out when false or empty; the
         // others keep their values, as they are written in any case.
         SessionJob bare = doneJob();
         bare.SkipSilence = false;
         bare.QuickDecoding = false;
         bare.OutputDir = "";
         return Forms{json(doneJob())["settings"], json(bare)["settings"]};
       }},
      {"SavedResult", [] {
         // The text path stays set: of the four paths, only these three are left out when empty.
         SessionJob bare = doneJob();
         bare.JsonPath = bare.SrtPath = bare.VttPath = "";
         return Forms{json(doneJob())["result"], json(bare)["result"]};
       }},
      {"SessionJob", [newJob] {
         // Each kind of item writes its own fields; together they are the record's.
         SessionJob failed = newJob;
         // Error and Kind are the fields a finished item does not supply.
         failed.Status = "failed";
         failed.Error = "x has no sound track";
         failed.Kind = "no_sound";
         json full = doneJob();
         full.update(json(failed));
         // The update also replaced the status with "failed"; this puts the finished item's back.
         // The test compares keys, so the value itself does not decide the outcome.
         full["status"] = "done";
         return Forms{full, newJob};
       }},
      {"Session", [] { return Forms{Session{SessionSettings{}, {doneJob()}}, Session{}}; }},
      {"SaveOutcome",
       [] {
         return Forms{SaveOutcome{true, "/o/a.txt", "/o/a.json", "/o/a.srt", "/o/a.vtt", "t", true, "changed_on_disk",
                                  "m", {"/o/a.txt"}},
                      SaveOutcome{}};
       }},
      {"SavedAs", [] { return Forms{SavedAs{"/o/a.srt", "srt"}, SavedAs{}}; }},
      {"ExportFormat", [&app] { return Forms{app.ExportFormats().at(0), ExportFormat{}}; }},
      {"Draft", [] { return Forms{Draft{"/o/a.txt", {{0, 1, "x"}}, 5}, Draft{}}; }},
      {"QueuePlan", [] { return Forms{QueuePlan{{4, 4}, "processors"}, QueuePlan{}}; }},
  };
}

class ContractTest : public testing::Test {
 protected:
  // Startup is not called: these tests need App only for Languages and ExportFormats, which answer
  // without it.
  ContractTest() : fake(tmp.path()), app(engine, resolver, ffmpeg) {}
  TempDir tmp;
  FakeTools fake;
  ScriptedEngine engine;
  tools::Resolver resolver;
  media::FFmpeg ffmpeg{resolver};
  App app;
};

// Comparing whole sets catches both directions: a key written but not in the table, and a key in
// the table but not written. The bare form also shows whether each field's omitted mark is true to
// the encoder.
TEST_F(ContractTest, EachRecordWritesExactlyItsFields) {
  const auto forms = outgoing(app);
  for (const auto& [name, make] : forms) {
    SCOPED_TRACE(name);
    const Forms f = make();
    EXPECT_EQ(keysOf(f.full), listed(name, true));
    EXPECT_EQ(keysOf(f.bare), listed(name, false));
  }
}

// What the page sends: a value of the wrong kind under each listed key is refused by
// name, so every key is read; the keys a decoder reads beyond the table are caught by
// the round trip of the session records above.
TEST_F(ContractTest, EachIncomingRecordReadsItsFields) {
  // Drops the decoded value and keeps the error, so that decoders with different result types fit
  // into one map.
  auto status = [](const auto& r) -> Status {
    if (!r) return fail(r.error());
    return {};
  };
  const std::map<std::string, std::function<Status(const json&)>> decoders = {
      {"TranscribeJob", [&](const json& j) { return status(decodeTranscribeJob(j)); }},
      {"SessionSettings", [&](const json& j) { return status(decodeSessionSettings(j)); }},
      {"EditedTranscript", [&](const json& j) { return status(decodeEditedTranscript(j)); }},
      {"SaveAsRequest", [&](const json& j) { return status(decodeSaveAsRequest(j)); }},
      {"QueueRequest", [&](const json& j) { return status(decodeQueueRequest(j)); }},
  };
  for (const auto& [name, decode] : decoders) {
    // One field at a time, with a value that cannot fit: a string for numbers and lists, an empty
    // array for the rest. So translate, a boolean, is sent as [].
    for (const auto& f : recordNamed(name).fields) {
      SCOPED_TRACE(std::string(name) + "." + std::string(f.name));
      // An empty list is a good value of a list type.
      const json wrong = f.type == "number" || f.type.ends_with("[]") ? json("x") : json::array();
      // The object holds this key alone, so a decoder must reach the bad value and not stop at
      // some other field being absent.
      auto st = decode(json{{std::string(f.name), wrong}});
      ASSERT_FALSE(st);
      // rfind from position 0 is a prefix test: the message must begin with the field's name and a
      // colon, as in "translate: expected a boolean".
      EXPECT_EQ(st.error().message().rfind(std::string(f.name) + ":", 0), 0u) << st.error().message();
    }
  }
  // Encodes a finished item, decodes it and compares the whole struct, so a field that is written
  // but not read back, or read under another key, makes the two differ.
  auto back = decodeSessionJobs(json::array({doneJob()}));
  ASSERT_TRUE(back) << back.error().message();
  SessionJob want = doneJob();
  want.Missing = false;  // outgoing only
  EXPECT_EQ(back->at(0), want);
}

TEST_F(ContractTest, EveryRecordIsChecked) {
  // Records the page sends and the backend does not write, so outgoing has no entry for them. Kept
  // by hand: a new incoming-only record needs its name here and a decoder in the test above.
  // SessionSettings travels both ways and comes in through outgoing.
  std::set<std::string> checked{"TranscribeJob", "EditedTranscript", "SaveAsRequest", "QueueRequest"};
  for (const auto& [name, _] : outgoing(app)) checked.insert(name);
  std::set<std::string> all;
  for (const auto& r : contract::records) all.insert(std::string(r.name));
  // Equality works both ways: a record added to the table without a check fails, and so does a
  // check whose record has left the table.
  EXPECT_EQ(checked, all);
}

// Each event's payload and each method's argument and result name a record or a
// plain type, so the page's typedefs are complete.
TEST_F(ContractTest, TypesNameRecordsOfTheTable) {
  std::set<std::string> known{"string", "number", "boolean", "null"};
  for (const auto& r : contract::records) known.insert(std::string(r.name));
  auto check = [&](std::string_view type) {
    // "A | null", "A[]"
    std::string t(type);
    // The null part goes first, because brackets are only stripped from the end: "Draft[] | null"
    // becomes "Draft[]" and then "Draft". The 7 is the length of " | null".
    for (std::string::size_type p; (p = t.find(" | null")) != std::string::npos;) t.erase(p, 7);
    while (t.ends_with("[]")) t.resize(t.size() - 2);
    EXPECT_TRUE(known.contains(t)) << type;
  };
  for (const auto* m : contract::methods) {
    // An empty arg marks a method that takes none. The result has no such exception: a method that
    // returns nothing must say "null".
    if (!m->arg.empty()) check(m->arg);
    check(m->result);
  }
  std::set<std::string> names;
  for (const auto* e : contract::events) {
    check(e->payload);
    // insert reports false for a name already present, so two events sharing a name fail here; a
    // listener could not tell them apart.
    EXPECT_TRUE(names.insert(std::string(e->name)).second) << e->name;
  }
  // Field types are checked as well, so a record nested in another one must itself be in the
  // table.
  for (const auto& r : contract::records)
    for (const auto& f : r.fields) check(f.type);
}

}  // namespace
}  // namespace lq::backend::test

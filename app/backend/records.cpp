/*
 * Turns the program's records into JSON for the page and the page's requests back into records,
 * and quotes strings for messages. The JSON library finds the to_json overloads by argument type,
 * so one record can nest another by plain assignment, as MediaProbed does with its info. Outgoing
 * paths take the reversible form and the decoders undo it, so records hold the raw path bytes. A
 * decoder returns at its first bad value, so the caller gets either a whole record or an error.
 */
#include "app/backend/records.hpp"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/backend/fields.hpp"
#include "platform/fs.hpp"
#include "platform/utf8.hpp"

namespace lq::backend {

using nlohmann::json;

namespace {

// An empty path leaves the key out altogether, so the page sees a missing key rather than an empty
// string.
void putPathIfSet(json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = pathText(v);
}

// The "words" key appears only when the segment has word timings. Live events and finished results
// both use this form; drafts use segmentsJson, which carries no words.
json segmentJson(const output::Segment& s) {
  json seg{{"startMs", s.StartMs}, {"endMs", s.EndMs}, {"text", text(s.Text)}};
  if (!s.Words.empty()) {
    json words = json::array();
    for (const auto& w : s.Words) words.push_back({{"startMs", w.StartMs}, {"endMs", w.EndMs}, {"text", text(w.Text)}});
    seg["words"] = std::move(words);
  }
  return seg;
}

}  // namespace

void to_json(json& j, const TranscribeEvent& v) {
  j = json{{"jobId", text(v.JobID)},
           {"stage", text(v.Stage)},
           {"message", text(v.Message)},
           {"progress", v.Progress},
           {"mediaDoneMs", v.MediaDoneMs}};
  if (v.Segment) j["segment"] = segmentJson(*v.Segment);
}

void to_json(json& j, const TranscribeResult& v) {
  j = json{{"jobId", text(v.JobID)}, {"text", text(v.Text)}, {"textPath", pathText(v.TextPath)}};
  putPathIfSet(j, "srtPath", v.SrtPath);
  putPathIfSet(j, "vttPath", v.VttPath);
  putPathIfSet(j, "jsonPath", v.JsonPath);
  // The key is durationMs but the value is ElapsedMs; in MediaInfo's record the same key carries
  // DurationMs.
  j["durationMs"] = v.ElapsedMs;
  if (!v.RanOn.empty()) j["ranOn"] = text(v.RanOn);
  // With a single sound track there was no choice to report, so the key is left out.
  if (v.SoundTracks > 1) {
    j["soundTrack"] = json{{"number", v.SoundTrack}, {"count", v.SoundTracks}};
    if (!v.SoundTrackLanguage.empty()) j["soundTrack"]["language"] = text(v.SoundTrackLanguage);
  }
  if (!v.Segments.empty()) {
    json segs = json::array();
    for (const auto& s : v.Segments) segs.push_back(segmentJson(s));
    j["segments"] = std::move(segs);
  }
  if (!v.Repeats.empty()) {
    json reps = json::array();
    for (const auto& r : v.Repeats)
      reps.push_back({{"firstSegment", r.FirstSegment}, {"lastSegment", r.LastSegment}, {"startMs", r.StartMs},
                      {"endMs", r.EndMs}});
    j["repeats"] = std::move(reps);
  }
}

void to_json(json& j, const MediaInfo& v) {
  j = json{{"path", pathText(v.Path)},
           {"name", pathText(v.Name)},
           {"sizeBytes", v.SizeBytes},
           {"durationMs", v.DurationMs},
           {"soundTracks", v.SoundTracks}};
}

void to_json(json& j, const ModelInfo& v) {
  j = json{{"name", text(v.Name)},
           {"sizeBytes", v.SizeBytes},
           {"installed", v.Installed},
           {"diskBytes", v.DiskBytes},
           {"partBytes", v.PartBytes}};
}

void to_json(json& j, const TranscribeError& v) {
  j = json{{"jobId", text(v.JobID)}, {"error", text(v.Error)}};
  // Kind goes in without text(), so it has to be valid UTF-8 already: by default the JSON library
  // throws when it serialises invalid bytes.
  if (!v.Kind.empty()) j["kind"] = v.Kind;
}
void to_json(json& j, const MediaProbed& v) {
  // The base name is taken from the raw path and encoded afterwards, so the split works on the
  // real bytes.
  j = json{{"batch", text(v.Batch)}, {"path", pathText(v.Path)}, {"name", pathText(path::base(v.Path))}};
  if (v.Info) j["info"] = *v.Info;
  if (!v.Error.empty()) j["error"] = text(v.Error);
  if (!v.Kind.empty()) j["kind"] = v.Kind;
}
void to_json(json& j, const MediaProbesDone& v) { j = json{{"batch", text(v.Batch)}}; }
void to_json(json& j, const TranscribeCanceled& v) { j = json{{"jobId", text(v.JobID)}}; }
void to_json(json& j, const ModelProgress& v) {
  j = json{{"name", text(v.Name)}, {"received", v.Received}, {"total", v.Total}};
}
void to_json(json& j, const ModelDone& v) { j = json{{"name", text(v.Name)}}; }
void to_json(json& j, const ModelError& v) {
  j = json{{"name", text(v.Name)}, {"error", text(v.Error)}, {"kind", v.Kind}};
  // This string has to match what failureKindName returns for DiskFull, or the two sizes would go
  // missing from the record.
  if (v.Kind == "disk_space") {
    j["neededBytes"] = v.NeededBytes;
    j["freeBytes"] = v.FreeBytes;
  }
}
void to_json(json& j, const ModelsChanged&) { j = json::object(); }

std::string failureKindName(Problem p) {
  switch (p) {
    case Problem::Unreachable:
      return "unreachable";
    case Problem::Interrupted:
      return "interrupted";
    case Problem::DownloadDamaged:
      return "damaged";
    case Problem::DiskFull:
      return "disk_space";
    // Problems without a name of their own, including ones added to the enum later, end up as
    // "other".
    default:
      break;
  }
  return "other";
}
void to_json(json& j, const ModelCanceled& v) { j = json{{"name", text(v.Name)}}; }
void to_json(json& j, const FilesOpened& v) {
  json paths = json::array();
  for (const auto& p : v.Paths) paths.push_back(pathText(p));
  j = json{{"paths", std::move(paths)}};
}

Result<TranscribeJob> decodeTranscribeJob(const json& j) {
  TranscribeJob job;
  // Null counts as a request with nothing set and gives the default job. It must be tested before
  // the object check, which would refuse it.
  if (j.is_null()) return job;
  if (!j.is_object()) return fail("expected an object");
  LQ_TRY(readFields(j, "",
                    {{"inputPath", &job.InputPath},
                     {"language", &job.Language},
                     {"modelName", &job.ModelName},
                     {"translate", &job.Translate},
                     {"timestamps", &job.Timestamps},
                     {"outputDir", &job.OutputDir},
                     {"maxLineChars", &job.MaxLineChars},
                     {"skipSilence", &job.SkipSilence},
                     {"quickDecoding", &job.QuickDecoding},
                     {"threads", &job.Threads}}));
  // Both 0 and kMaxThreads pass. Keys that were absent kept the record's defaults, so those are
  // checked here too.
  if (job.Threads < 0 || job.Threads > kMaxThreads)
    return fail("threads: must be from 0 to " + std::to_string(kMaxThreads) + ": " + std::to_string(job.Threads));
  // Runs after readFields, which stores the page's encoded form; from here on both fields hold
  // file system bytes.
  decodePaths({&job.InputPath, &job.OutputDir});
  return job;
}

Result<QueueRequest> decodeQueueRequest(const json& j) {
  QueueRequest r;
  if (j.is_null()) return r;
  if (!j.is_object()) return fail("expected an object");
  LQ_TRY(readFields(j, "", {{"modelName", &r.ModelName}, {"waiting", &r.Waiting}, {"filesAtOnce", &r.FilesAtOnce}}));
  // The two file counts share the thread limit as their upper bound, and 0 is accepted for both.
  for (auto [key, v] : {std::pair{"waiting", r.Waiting}, std::pair{"filesAtOnce", r.FilesAtOnce}})
    if (v < 0 || v > kMaxThreads) return fail(std::string(key) + ": must be from 0 to " + std::to_string(kMaxThreads));
  return r;
}

void to_json(json& j, const QueuePlan& v) { j = json{{"threads", v.Threads}, {"limit", v.Limit}}; }

// Start and end are required in each segment, while a missing or null text leaves the segment's
// text at its default. One bad segment refuses the whole list, and the error gives its index, as
// in "segments[2].endMs: expected an integer".
Result<std::vector<output::Segment>> decodeSegments(const json& j) {
  if (!j.is_array()) return fail("segments: expected an array");
  std::vector<output::Segment> out;
  out.reserve(j.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    const json& e = j[i];
    const std::string where = "segments[" + std::to_string(i) + "]";
    if (!e.is_object()) return fail(where + ": expected an object");
    output::Segment s;
    for (auto [key, dst] : {std::pair{"startMs", &s.StartMs}, std::pair{"endMs", &s.EndMs}}) {
      auto it = e.find(key);
      if (it == e.end() || !it->is_number_integer()) return fail(where + "." + key + ": expected an integer");
      *dst = it->get<std::int64_t>();
      // This also catches integers from 2^63 up to the unsigned 64-bit limit, which turn negative
      // when converted to a signed value.
      if (*dst < 0) return fail(where + "." + key + ": must not be negative");
    }
    // Equal times pass: 1500 to 1500 is accepted, 1500 to 1499 is not.
    if (s.EndMs < s.StartMs) return fail(where + ": ends before it starts");
    auto t = e.find("text");
    if (t != e.end() && !t->is_null()) {
      if (!t->is_string()) return fail(where + ".text: expected a string");
      s.Text = t->get<std::string>();
    }
    out.push_back(std::move(s));
  }
  return out;
}

namespace {
json segmentsJson(const std::vector<output::Segment>& segs) {
  json a = json::array();
  for (const auto& s : segs) a.push_back({{"startMs", s.StartMs}, {"endMs", s.EndMs}, {"text", text(s.Text)}});
  return a;
}

// A missing or null key succeeds and leaves the output untouched. The path flag decides whether
// the value is decoded from the page's path form or taken as it is.
Status readOptional(const json& j, const char* key, std::string& out, bool path) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return fail(std::string(key) + ": expected a string");
  out = path ? utf8::decodePath(it->get<std::string>()) : it->get<std::string>();
  return {};
}
}  // namespace

void to_json(json& j, const SaveOutcome& v) {
  j = json{{"saved", v.Saved}};
  putPathIfSet(j, "textPath", v.TextPath);
  putPathIfSet(j, "jsonPath", v.JsonPath);
  putPathIfSet(j, "srtPath", v.SrtPath);
  putPathIfSet(j, "vttPath", v.VttPath);
  if (!v.Text.empty()) j["text"] = text(v.Text);
  // Written only when true, so a missing key means false; "saved", by contrast, is sent either
  // way.
  if (v.Edited) j["edited"] = true;
  if (!v.Problem.empty()) j["problem"] = text(v.Problem);
  if (!v.Message.empty()) j["message"] = text(v.Message);
  if (!v.Changed.empty()) {
    json a = json::array();
    for (const auto& p : v.Changed) a.push_back(pathText(p));
    j["changed"] = std::move(a);
  }
}

void to_json(json& j, const SavedAs& v) { j = json{{"path", pathText(v.Path)}, {"format", text(v.Format)}}; }

void to_json(json& j, const ExportFormat& v) {
  j = json{{"name", text(v.Name)}, {"ext", text(v.Ext)}, {"label", text(v.Label)}};
}

void to_json(json& j, const Draft& v) {
  // The segments array is written even when empty, unlike in TranscribeResult, where an empty list
  // drops the key.
  j = json{{"textPath", pathText(v.TextPath)}, {"segments", segmentsJson(v.Segments)}, {"savedAt", v.SavedAt}};
}

Result<EditedTranscript> decodeEditedTranscript(const json& j) {
  if (!j.is_object()) return fail("expected an object");
  EditedTranscript v;
  if (auto st = readOptional(j, "textPath", v.TextPath, true); !st) return fail(st.error());
  // The key has to be tested first because indexing a const JSON object with a missing key is
  // undefined. A missing key counts as an empty list, but an explicit null reaches decodeSegments
  // and is refused as not an array.
  auto segs = decodeSegments(j.contains("segments") ? j["segments"] : json::array());
  if (!segs) return fail(segs.error());
  v.Segments = std::move(*segs);
  return v;
}

Result<SaveAsRequest> decodeSaveAsRequest(const json& j) {
  if (!j.is_object()) return fail("expected an object");
  SaveAsRequest v;
  // Format is marked as plain text: running it through the path decoder could change its
  // characters.
  for (auto [key, dst, isPath] : {std::tuple{"inputPath", &v.InputPath, true}, std::tuple{"textPath", &v.TextPath, true},
                                  std::tuple{"format", &v.Format, false}})
    if (auto st = readOptional(j, key, *dst, isPath); !st) return fail(st.error());
  auto segs = decodeSegments(j.contains("segments") ? j["segments"] : json::array());
  if (!segs) return fail(segs.error());
  v.Segments = std::move(*segs);
  // For both times and maxLineChars, null means the same as absent and keeps the record's default.
  if (auto it = j.find("times"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return fail("times: expected a boolean");
    v.Times = it->get<bool>();
  }
  if (auto it = j.find("maxLineChars"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer()) return fail("maxLineChars: expected an integer");
    v.MaxLineChars = it->get<std::int64_t>();
    if (v.MaxLineChars < 0) return fail("maxLineChars: must not be negative");
  }
  return v;
}


// Puts a string in double quotes on a single line. Printable characters are kept, control
// characters and quotes are escaped, and bytes that are not valid UTF-8 appear as hex, so any
// input can be shown in a message.
std::string quote(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  auto hexByte = [&](unsigned char c) {
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
  };
  // Writes exactly four hex digits, enough for the code points sent here, the largest of which is
  // 0xfeff.
  auto u4 = [&](unsigned cp) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 15];
  };
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      static constexpr std::pair<char, const char*> named[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\a', "\\a"},
                                                               {'\b', "\\b"}, {'\f', "\\f"},  {'\n', "\\n"},
                                                               {'\r', "\\r"}, {'\t', "\\t"},  {'\v', "\\v"}};
      // The named escapes are tried before the hex form, so a newline becomes \n rather than \x0a,
      // while an escape byte becomes \x1b.
      auto it = std::find_if(std::begin(named), std::end(named),
                             [&](const auto& p) { return p.first == static_cast<char>(c); });
      if (it != std::end(named)) {
        out += it->second;
      } else if (c < 0x20 || c == 0x7f) {
        hexByte(c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // Take the longest valid sequence here; a byte that starts none is escaped alone.
    std::size_t n = 0;
    // Lengths are tried from short to long, so n covers one character: "é" followed by "a" is also
    // valid at three bytes, but the loop stops at two. The mask below relies on that.
    for (std::size_t len = 2; len <= 4 && i + len <= s.size(); ++len) {
      if (utf8::valid(s.substr(i, len))) {
        n = len;
        break;
      }
    }
    // Moving on by a single byte lets a valid character right after a broken one still be
    // recognised.
    if (n == 0) {
      hexByte(c);
      ++i;
      continue;
    }
    unsigned cp = n == 2 ? (c & 0x1fu) : n == 3 ? (c & 0x0fu) : (c & 0x07u);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3fu);
    // Invisible format and separator characters would hide inside a log line.
    if (cp < 0xa0 || cp == 0xad || cp == 0x2028 || cp == 0x2029 || cp == 0xfeff) {
      u4(cp);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace lq::backend

#include "core/output/output.hpp"

#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "platform/fs.hpp"
#include "platform/utf8.hpp"

namespace lq::output {

namespace {
const RE2 kUnsafeRun("[^a-zA-Z0-9._-]+");

bool blank(const std::string& s) {
  return s.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}
}  // namespace

std::string ResolveOutputDir(const std::string& inputPath, const std::string& outputDir) {
  if (!blank(outputDir)) return outputDir;
  return path::dir(inputPath);
}

std::string TranscriptBase(const std::string& folder, const std::string& inputPath) {
  std::string name = path::base(inputPath);
  std::string stem = name.substr(0, name.size() - path::ext(name).size());
  // RE2 skips bytes that are not UTF-8, while every such byte must count as a
  // character of its own; as U+FFFD each one is a character the class replaces.
  std::string safe = utf8::sanitize(stem);
  RE2::GlobalReplace(&safe, kUnsafeRun, "_");
  return path::join({folder, safe + ".transcript"});
}

Result<std::vector<Segment>> ParseWhisperJSONText(const std::string& text) {
  // The tool can split a multi-byte character across tokens; such bytes become
  // U+FFFD instead of failing the whole transcript.
  nlohmann::json doc = nlohmann::json::parse(utf8::sanitize(text), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("invalid JSON transcript");
  if (!doc.is_object()) return fail("JSON transcript is not an object");
  std::vector<Segment> segs;
  auto it = doc.find("transcription");
  if (it == doc.end() || it->is_null()) return segs;
  if (!it->is_array()) return fail("JSON transcript: \"transcription\" is not an array");
  segs.reserve(it->size());
  for (const auto& el : *it) {
    Segment s;
    if (el.is_null()) {
      segs.push_back(s);
      continue;
    }
    if (!el.is_object()) return fail("JSON transcript: segment is not an object");
    if (auto off = el.find("offsets"); off != el.end() && !off->is_null()) {
      if (!off->is_object()) return fail("JSON transcript: \"offsets\" is not an object");
      for (auto [key, dst] : {std::pair{"from", &s.StartMs}, std::pair{"to", &s.EndMs}}) {
        auto v = off->find(key);
        if (v == off->end() || v->is_null()) continue;
        if (!v->is_number_integer()) return fail(std::string("JSON transcript: \"") + key + "\" is not an integer");
        *dst = v->get<std::int64_t>();
      }
    }
    if (auto t = el.find("text"); t != el.end() && !t->is_null()) {
      if (!t->is_string()) return fail("JSON transcript: \"text\" is not a string");
      s.Text = t->get<std::string>();
    }
    segs.push_back(std::move(s));
  }
  return segs;
}

Result<std::vector<Segment>> ParseWhisperJSON(const std::string& p) {
  auto text = fs::readFile(p);
  if (!text) return fail(text.error());
  return ParseWhisperJSONText(*text);
}

}  // namespace lq::output

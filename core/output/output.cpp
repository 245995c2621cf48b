#include "core/output/output.hpp"

#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/fs.hpp"
#include "platform/utf8.hpp"

namespace lq::output {

namespace {
// Letters, combining marks and decimal digits of any script stay, so names in every
// language remain readable; everything else would be awkward in a file name.
const RE2 kUnsafeRun("[^\\p{L}\\p{M}\\p{Nd}._-]+");
// Past this many taken names something is wrong with the folder, not the user.
constexpr int kMaxNumbered = 9999;

bool blank(const std::string& s) {
  return s.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

}  // namespace

std::string ToolStamp(std::int64_t ms) {
  if (ms < 0) ms = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return buf;
}

namespace {

// The tool's own markers ("[_BEG_]", "[_TT_150]", "[_EOT_]") are tokens too.
const RE2 kSpecialToken(R"(^\[_[A-Z0-9_]*\]$)");

// Tokens into words: a token that starts with a blank begins a word, any other
// (a word's second piece, punctuation) continues the current one. Tokens without
// times leave the word's times as its other tokens give them.
std::vector<Word> wordsOf(const nlohmann::json& tokens) {
  std::vector<Word> words;
  for (const auto& t : tokens) {
    if (!t.is_object()) continue;
    auto tx = t.find("text");
    if (tx == t.end() || !tx->is_string()) continue;
    const std::string piece = tx->get<std::string>();
    if (piece.empty() || RE2::FullMatch(piece, kSpecialToken)) continue;
    std::int64_t from = -1, to = -1;
    if (auto off = t.find("offsets"); off != t.end() && off->is_object()) {
      if (auto f = off->find("from"); f != off->end() && f->is_number_integer()) from = f->get<std::int64_t>();
      if (auto e = off->find("to"); e != off->end() && e->is_number_integer()) to = e->get<std::int64_t>();
    }
    if (words.empty() || piece.front() == ' ') {
      words.push_back(Word{from, to, piece});
    } else {
      Word& w = words.back();
      w.Text += piece;
      if (w.StartMs < 0) w.StartMs = from;
      if (to >= 0) w.EndMs = to;
    }
  }
  std::erase_if(words, [](const Word& w) { return blank(w.Text); });
  // Times for only some words would be worse than none: the cues fall back to the text.
  if (std::ranges::any_of(words, [](const Word& w) { return w.StartMs < 0 || w.EndMs < 0; })) return {};
  return words;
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

Result<std::string> ClaimTranscriptBase(const std::string& base, std::span<const std::string> exts) {
  for (int n = 1; n <= kMaxNumbered; ++n) {
    const std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
    std::size_t made = 0;
    Status st;
    for (; made < exts.size(); ++made) {
      st = fs::createNew(candidate + exts[made]);
      if (!st) break;
    }
    if (made == exts.size()) return candidate;
    for (std::size_t k = 0; k < made; ++k) ::unlink((candidate + exts[k]).c_str());
    if (st.error().code() != EEXIST) return fail(st.error());
  }
  return fail("no free transcript name for " + base + " after " + std::to_string(kMaxNumbered) + " tries");
}

bool TranscriptsOf(const std::string& inputPath, std::span<const std::string> paths) {
  if (paths.empty()) return true;
  static constexpr std::string_view kExts[] = {".txt", ".json", ".srt", ".vtt"};
  std::optional<std::string> claimed;
  for (const auto& p : paths) {
    std::string_view ext;
    for (auto e : kExts)
      if (p.ends_with(e)) ext = e;
    if (ext.empty() || path::clean(p) != p) return false;
    std::string b = p.substr(0, p.size() - ext.size());
    if (claimed && b != *claimed) return false;
    claimed = b;
  }
  const std::string base = TranscriptBase(path::dir(*claimed), inputPath);
  if (*claimed == base) return true;
  if (!claimed->starts_with(base + "-")) return false;
  std::string_view n = std::string_view(*claimed).substr(base.size() + 1);
  return !n.empty() && n.size() <= 4 && n.front() != '0' && n.find_first_not_of("0123456789") == std::string_view::npos;
}

void ReleaseTranscriptBase(const std::string& base, std::span<const std::string> exts) {
  for (const auto& e : exts) {
    const std::string p = base + e;
    if (auto size = fs::fileSize(p); size && *size == 0) ::unlink(p.c_str());
  }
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
    if (auto toks = el.find("tokens"); toks != el.end() && toks->is_array()) s.Words = wordsOf(*toks);
    FitWords(s);
    segs.push_back(std::move(s));
  }
  return segs;
}

void FitWords(Segment& s) {
  std::int64_t floor = s.StartMs;
  for (auto& w : s.Words) {
    w.StartMs = std::clamp(w.StartMs, floor, std::max(s.EndMs, floor));
    w.EndMs = std::clamp(w.EndMs, w.StartMs, std::max(s.EndMs, w.StartMs));
    floor = w.StartMs;
  }
}

Result<std::string> MapTokenTimes(const std::string& text, const std::function<std::int64_t(std::int64_t)>& toFile) {
  // Ordered, so the file keeps the tool's order of keys.
  auto doc = nlohmann::ordered_json::parse(utf8::sanitize(text), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return fail("invalid JSON transcript");
  auto segs = doc.find("transcription");
  if (segs == doc.end() || !segs->is_array()) return text;
  for (auto& seg : *segs) {
    if (!seg.is_object()) continue;
    auto toks = seg.find("tokens");
    if (toks == seg.end() || !toks->is_array()) continue;
    for (auto& t : *toks) {
      if (!t.is_object()) continue;
      auto off = t.find("offsets");
      if (off == t.end() || !off->is_object()) continue;
      for (const char* key : {"from", "to"})
        if (auto v = off->find(key); v != off->end() && v->is_number_integer()) *v = toFile(v->get<std::int64_t>());
      if (auto ts = t.find("timestamps"); ts != t.end() && ts->is_object())
        for (const char* key : {"from", "to"})
          if (auto v = off->find(key); v != off->end() && v->is_number_integer()) (*ts)[key] = ToolStamp(v->get<std::int64_t>());
    }
  }
  return doc.dump(2) + "\n";
}

bool JSONCutShort(const std::string& text) {
  std::string clean = utf8::sanitize(text);
  try {
    // Only whether it parses matters; the value goes unused.
    [[maybe_unused]] const auto whole = nlohmann::json::parse(clean);
    return false;
  } catch (const nlohmann::json::parse_error& e) {
    return e.byte >= clean.size();
  } catch (const nlohmann::json::exception&) {
    return false;  // a number too large for a double: damage inside the text, not a cut
  }
}

Result<std::vector<Segment>> ParseWhisperJSON(const std::string& p) {
  return ParseWhisperJSONText(LQ_TRY(fs::readFile(p)));
}

}  // namespace lq::output

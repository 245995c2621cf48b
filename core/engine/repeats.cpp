/*
 * Finds transcript passages that look like a recogniser stuck in a loop. Each segment is reduced
 * to its lower-cased words, then one pass groups neighbours with equal words and reports a group
 * that is long enough, or whose first segment repeats a phrase within itself.
 */
#include "core/engine/repeats.hpp"

#include <re2/re2.h>

#include <string>

#include "platform/utf8.hpp"

namespace lq::engine {

namespace {

constexpr std::size_t kMinRun = 3;
constexpr std::size_t kMaxPhraseWords = 8;

// Words of any script, lower-cased where ASCII; punctuation and spacing dropped.
std::vector<std::string> words(const std::string& text) {
  static const RE2 kWord(R"(([\p{L}\p{M}\p{N}']+))");
  std::vector<std::string> out;
  const std::string clean = utf8::sanitize(text);
  re2::StringPiece in(clean);
  std::string w;
  while (RE2::FindAndConsume(&in, kWord, &w)) {
    for (char& c : w)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out.push_back(std::move(w));
  }
  return out;
}

std::string joined(const std::vector<std::string>& ws) {
  std::string s;
  // The space after each word keeps "ab c" and "a bc" apart.
  for (const auto& w : ws) s += w + " ";
  return s;
}

// One phrase said at least kMinRun times, and nothing else but a cut-off last repeat.
bool saysOnePhrase(const std::vector<std::string>& ws) {
  for (std::size_t p = 1; p <= kMaxPhraseWords && p * kMinRun <= ws.size(); ++p) {
    bool periodic = true;
    // Each word must equal the one at its place in the first p words. "thank you thank you thank
    // you thank" passes with p = 2, its seventh word matching the first.
    for (std::size_t i = p; i < ws.size() && periodic; ++i) periodic = ws[i] == ws[i % p];
    if (periodic) return true;
  }
  return false;
}

}  // namespace

std::vector<Repeat> FindRepeats(const std::vector<output::Segment>& segs) {
  std::vector<std::string> norm;
  norm.reserve(segs.size());
  for (const auto& s : segs) norm.push_back(joined(words(s.Text)));
  std::vector<Repeat> out;
  for (std::size_t i = 0; i < segs.size();) {
    std::size_t j = i + 1;
    // Segments without words are stepped over singly, so silence is not taken for repetition.
    if (!norm[i].empty())
      while (j < segs.size() && norm[j] == norm[i]) ++j;
    if (!norm[i].empty() && (j - i >= kMinRun || saysOnePhrase(words(segs[i].Text)))) {
      out.push_back(Repeat{i, j - 1, segs[i].StartMs, segs[j - 1].EndMs});
    }
    i = j;
  }
  return out;
}

}  // namespace lq::engine

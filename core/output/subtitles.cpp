/*
 * Turns transcript segments into plain text, SRT and WebVTT. For subtitles, LayOutCues takes timed
 * words from timedWords and packs them into lines and cues, which SrtText and VttText then only
 * format, with Stamp writing the times. Line widths and time shares count code points, while
 * positions within strings are bytes.
 */
#include "core/output/subtitles.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace lq::output {

namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return "";
  const auto e = s.find_last_not_of(kSpace);
  return std::string(s.substr(b, e - b + 1));
}

// Characters as a reader counts them: code points, not bytes.
std::int64_t chars(std::string_view s) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so "é" (C3 A9) counts
  // as 1.
  return std::ranges::count_if(s, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// A segment's words with times, or its text split at blanks with the segment's time
// shared out by characters.
std::vector<Word> timedWords(const Segment& s) {
  std::vector<Word> out;
  // Once a segment has words, its text is not consulted, even if each word trims to nothing.
  if (!s.Words.empty()) {
    for (const auto& w : s.Words)
      if (auto t = trim(w.Text); !t.empty()) out.push_back(Word{w.StartMs, w.EndMs, std::move(t)});
    return out;
  }
  const std::string text = trim(s.Text);
  const std::int64_t total = std::max<std::int64_t>(chars(text), 1);
  // A segment that ends before it starts gets a span of 0, which puts all its words at StartMs.
  const std::int64_t span = std::max<std::int64_t>(s.EndMs - s.StartMs, 0);
  std::size_t at = 0;
  std::int64_t before = 0;
  while (at < text.size()) {
    const std::size_t b = text.find_first_not_of(kSpace, at);
    if (b == std::string::npos) break;
    std::size_t e = text.find_first_of(kSpace, b);
    if (e == std::string::npos) e = text.size();
    // Blanks between words count towards the time, so a gap in the text becomes a gap between
    // words.
    before += chars(std::string_view(text).substr(at, b - at));
    const std::int64_t n = chars(std::string_view(text).substr(b, e - b));
    // For "ab cde" from 1000 to 2200 ms, total is 6 and span 1200: "ab" gets 1000 to 1400 and
    // "cde" 1600 to 2200. Multiplying before dividing keeps the rounding below one millisecond.
    out.push_back(Word{s.StartMs + span * before / total, s.StartMs + span * (before + n) / total, text.substr(b, e - b)});
    before += n;
    at = e;
  }
  return out;
}

}  // namespace

std::string Stamp(std::int64_t ms, char sep) {
  if (ms < 0) ms = 0;
  char buf[32];
  // 3723456 ms with a comma gives "01:02:03,456"; hours are not wrapped at 24.
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld%c%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60), sep,
                static_cast<long long>(ms % 1000));
  return buf;
}

std::string PlainText(const std::vector<Segment>& segs) {
  std::string out;
  for (const auto& s : segs)
    if (auto t = trim(s.Text); !t.empty()) out += t + "\n";
  return out;
}

std::string Unindented(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(at, end - at);
    const auto b = line.find_first_not_of(" \t");
    // The newline is not among the blanks skipped, so "  \n" keeps its line break, while a last
    // line of blanks without one adds nothing.
    if (b != std::string_view::npos) out += line.substr(b);
    else if (line.ends_with('\n')) out += '\n';
    at = end;
  }
  return out;
}

std::vector<Cue> LayOutCues(const std::vector<Segment>& segs, std::int64_t maxLineChars) {
  std::vector<Cue> cues;
  for (const auto& s : segs) {
    if (maxLineChars <= 0) {
      if (auto t = trim(s.Text); !t.empty()) cues.push_back(Cue{s.StartMs, s.EndMs, {std::move(t)}});
      continue;
    }
    Cue cue;
    std::int64_t lineChars = 0;
    for (const auto& w : timedWords(s)) {
      const std::int64_t n = chars(w.Text);
      // The 1 is the joining blank: with a limit of 10, "hello" takes "word" (5 + 1 + 4) but not
      // "world". A single word over the limit still gets a line of its own, unsplit.
      const bool fits = !cue.Lines.empty() && lineChars + 1 + n <= maxLineChars;
      if (!cue.Lines.empty() && fits) {
        cue.Lines.back() += " " + w.Text;
        lineChars += 1 + n;
      } else {
        // A third line would be needed, so the full cue is stored and this word opens the next
        // one, giving it its start time.
        if (cue.Lines.size() == 2) {
          cues.push_back(std::move(cue));
          cue = Cue{};
        }
        if (cue.Lines.empty()) cue.StartMs = w.StartMs;
        cue.Lines.push_back(w.Text);
        lineChars = n;
      }
      cue.EndMs = std::max(w.EndMs, cue.StartMs);
    }
    // Storing the remainder here keeps a cue from running on into the next segment.
    if (!cue.Lines.empty()) cues.push_back(std::move(cue));
  }
  return cues;
}

std::string SrtText(const std::vector<Cue>& cues) {
  std::string out;
  int n = 0;
  for (const auto& c : cues) {
    // SRT numbers its cues from 1 and puts a comma before the milliseconds, where WebVTT has a
    // dot.
    out += std::to_string(++n) + "\n" + Stamp(c.StartMs, ',') + " --> " + Stamp(c.EndMs, ',') + "\n";
    for (const auto& l : c.Lines) out += l + "\n";
    out += "\n";
  }
  return out;
}

std::string VttText(const std::vector<Cue>& cues) {
  std::string out = "WEBVTT\n\n";
  for (const auto& c : cues) {
    out += Stamp(c.StartMs, '.') + " --> " + Stamp(c.EndMs, '.') + "\n";
    for (const auto& l : c.Lines) out += l + "\n";
    out += "\n";
  }
  return out;
}

}  // namespace lq::output

// SRT and WebVTT from the transcript's segments.
#include <algorithm>

#include "core/export/internal.hpp"

namespace lq::exports {

namespace {
std::size_t chars(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = s.find_first_not_of(' ', i);
    if (b == std::string::npos) break;
    const auto e = std::min(s.find(' ', b), s.size());
    out.push_back(s.substr(b, e - b));
    i = e;
  }
  return out;
}

// Lines of at most max characters, broken between words; a longer word has its own line.
std::vector<std::string> lines(const std::string& text, std::size_t max) {
  std::vector<std::string> out;
  for (const auto& w : words(text)) {
    if (!out.empty() && chars(out.back()) + 1 + chars(w) <= max)
      out.back() += " " + w;
    else
      out.push_back(w);
  }
  return out;
}
}  // namespace

// Segments without word times share their time out by characters. The cue writer that
// lays cues out from the recogniser's word times replaces this body once it is there.
std::vector<Cue> cuesOf(const std::vector<output::Segment>& segs, std::int64_t maxLineChars) {
  std::vector<Cue> cues;
  for (const auto& s : segs) {
    const std::string text = cleanText(s.Text);
    if (text.empty()) continue;
    const std::int64_t end = std::max(s.EndMs, s.StartMs);
    if (maxLineChars <= 0) {
      cues.push_back({s.StartMs, end, {text}});
      continue;
    }
    const auto ls = lines(text, static_cast<std::size_t>(maxLineChars));
    std::size_t total = 0;
    for (const auto& l : ls) total += chars(l);
    std::size_t before = 0;
    for (std::size_t i = 0; i < ls.size(); i += 2) {
      Cue c;
      c.Lines.push_back(ls[i]);
      if (i + 1 < ls.size()) c.Lines.push_back(ls[i + 1]);
      std::size_t n = 0;
      for (const auto& l : c.Lines) n += chars(l);
      c.StartMs = s.StartMs + (end - s.StartMs) * static_cast<std::int64_t>(before) / static_cast<std::int64_t>(total);
      before += n;
      c.EndMs = i + 2 >= ls.size()
                    ? end
                    : s.StartMs + (end - s.StartMs) * static_cast<std::int64_t>(before) / static_cast<std::int64_t>(total);
      cues.push_back(std::move(c));
    }
  }
  return cues;
}

namespace {
// "-->" inside a text would read as a cue's timing line.
std::string srtLine(std::string s) {
  for (std::size_t p; (p = s.find("-->")) != std::string::npos;) s.replace(p, 3, "->");
  return s;
}

std::string vttLine(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}
}  // namespace

std::string renderSrt(const Transcript& t, const Options& o) {
  std::string out;
  int n = 0;
  for (const auto& c : cuesOf(t.Segments, o.MaxLineChars)) {
    out += std::to_string(++n) + "\n" + clock(c.StartMs, ',') + " --> " + clock(c.EndMs, ',') + "\n";
    for (const auto& l : c.Lines) out += srtLine(l) + "\n";
    out += "\n";
  }
  return out;
}

std::string renderVtt(const Transcript& t, const Options& o) {
  std::string out = "WEBVTT\n\n";
  for (const auto& c : cuesOf(t.Segments, o.MaxLineChars)) {
    out += clock(c.StartMs) + " --> " + clock(c.EndMs) + "\n";
    for (const auto& l : c.Lines) out += vttLine(l) + "\n";
    out += "\n";
  }
  return out;
}

}  // namespace lq::exports

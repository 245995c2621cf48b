// SRT and WebVTT from the transcript's segments.
#include <algorithm>

#include "core/export/internal.hpp"

namespace lq::exports {

std::vector<Cue> cuesOf(const std::vector<output::Segment>& segs, std::int64_t maxLineChars) {
  std::vector<output::Segment> clean = segs;
  for (auto& s : clean) {
    s.Text = cleanText(s.Text);
    s.EndMs = std::max(s.EndMs, s.StartMs);
    // Word times serve only while they still spell the text: a corrected segment keeps
    // the recogniser's words, so its cues share the segment's time by characters instead.
    std::string spelled;
    for (const auto& w : s.Words) {
      const std::string t = cleanText(w.Text);
      if (t.empty()) continue;
      if (!spelled.empty()) spelled += ' ';
      spelled += t;
    }
    if (spelled != s.Text) s.Words.clear();
  }
  return output::LayOutCues(clean, maxLineChars);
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

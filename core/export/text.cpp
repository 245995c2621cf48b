// The line-per-segment text formats: plain, with times, LRC lyrics and Markdown.
#include "core/export/internal.hpp"

namespace lq::exports {

std::string renderText(const Transcript& t) {
  std::string out;
  for (const auto& s : t.Segments) out += cleanText(s.Text) + "\n";
  return out;
}

std::string renderTimedText(const Transcript& t) {
  std::string out;
  for (const auto& s : t.Segments)
    out += "[" + clock(s.StartMs) + " --> " + clock(s.EndMs) + "]  " + cleanText(s.Text) + "\n";
  return out;
}

std::string renderLrc(const Transcript& t) {
  std::string out;
  if (!t.Title.empty()) out += "[ti:" + cleanText(t.Title) + "]\n";
  char stamp[32];
  for (const auto& s : t.Segments) {
    const long long ms = s.StartMs < 0 ? 0 : s.StartMs;
    // Minutes go past 99 for long recordings; players read the number as it is.
    std::snprintf(stamp, sizeof stamp, "[%02lld:%02lld.%02lld]", ms / 60000, ms / 1000 % 60, ms % 1000 / 10);
    out += stamp + cleanText(s.Text) + "\n";
  }
  return out;
}

namespace {
// Text that Markdown shows as written: its punctuation with a meaning is escaped, and
// so is what would start a heading, list or quote at the start of a paragraph.
std::string markdownText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("\\`*_[]<>#|~").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  if (!out.empty() && (out[0] == '-' || out[0] == '+' || out[0] == '=')) out.insert(0, "\\");
  std::size_t digits = 0;
  while (digits < out.size() && out[digits] >= '0' && out[digits] <= '9') ++digits;
  if (digits > 0 && digits < out.size() && (out[digits] == '.' || out[digits] == ')')) out.insert(digits, "\\");
  return out;
}
}  // namespace

std::string renderMarkdown(const Transcript& t, const Options& o) {
  std::string out;
  if (!t.Title.empty()) out += "# " + markdownText(cleanText(t.Title)) + "\n\n";
  for (const auto& s : t.Segments) {
    const std::string text = cleanText(s.Text);
    if (text.empty()) continue;
    if (o.Times) out += "**" + shortClock(s.StartMs) + "** ";
    out += markdownText(text) + "\n\n";
  }
  return out;
}

}  // namespace lq::exports

// A standalone HTML page: no scripts, no outside resources, every text escaped.
#include "core/export/internal.hpp"

namespace lq::exports {

namespace {
// Works in one pass over the input, so the ampersands it writes are not escaped again. Both quote
// marks are covered, which makes the result fit for attribute values too.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}
}  // namespace

std::string renderHtml(const Transcript& t, const Options& o) {
  // Escaped once here for both the title element and the heading; escaping again would show
  // entities as text.
  const std::string title = escape(cleanText(t.Title));
  std::string out =
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
      title +
      "</title>\n<style>\n"
      "body { font-family: system-ui, sans-serif; max-width: 44em; margin: 2em auto; padding: 0 1em; line-height: 1.5; }\n"
      "time { color: #666; font-variant-numeric: tabular-nums; margin-inline-end: 0.75em; }\n"
      "</style>\n</head>\n<body>\n";
  if (!title.empty()) out += "<h1>" + title + "</h1>\n";
  for (const auto& s : t.Segments) {
    const std::string text = cleanText(s.Text);
    // Tested after cleaning, so a segment of blanks leaves no empty paragraph.
    if (text.empty()) continue;
    // dir="auto": each paragraph takes the direction of its own text.
    out += "<p dir=\"auto\">";
    // The time needs no escaping, being digits and colons. Those are not strong characters either,
    // so dir="auto" still follows the text.
    if (o.Times) out += "<time>" + shortClock(s.StartMs) + "</time>";
    out += escape(text) + "</p>\n";
  }
  return out + "</body>\n</html>\n";
}

}  // namespace lq::exports

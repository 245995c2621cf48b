// Start, end and text as rows for spreadsheets: CSV (RFC 4180 quoting) and TSV (no
// quoting exists, so tabs and breaks inside a text become spaces).
#include <cstdio>

#include "core/export/internal.hpp"

namespace lq::exports {

namespace {
std::string seconds(std::int64_t ms) {
  if (ms < 0) ms = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%03lld", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
  return buf;
}

std::string csvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos && (s.empty() || (s.front() != ' ' && s.back() != ' ')))
    return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}
}  // namespace

std::string renderCsv(const Transcript& t) {
  std::string out = "start,end,text\r\n";
  for (const auto& s : t.Segments)
    out += seconds(s.StartMs) + "," + seconds(s.EndMs) + "," + csvField(cleanText(s.Text)) + "\r\n";
  return out;
}

std::string renderTsv(const Transcript& t) {
  std::string out = "start\tend\ttext\n";
  for (const auto& s : t.Segments) out += seconds(s.StartMs) + "\t" + seconds(s.EndMs) + "\t" + cleanText(s.Text) + "\n";
  return out;
}

}  // namespace lq::exports

/*
 * Holds the table of export formats, the text and time helpers the writers share, and the switch
 * that hands a transcript to the writer for its format. A caller can turn a name into a Format
 * with FormatByName and pass that to Render, which returns the file's bytes or an error. The table
 * and the switch are separate lists of the same formats, so a new format has to be added to both.
 */
#include "core/export/export.hpp"

#include <fribidi.h>
#include <glib.h>

#include <array>
#include <cstdio>

#include "core/export/internal.hpp"
#include "platform/utf8.hpp"

namespace lq::exports {

namespace {
// The name is the key that tells formats apart; the extension cannot, since "txt" and "timed" both
// use ".txt".
constexpr std::array<FormatInfo, 12> kFormats{{
    {Format::Text, "txt", ".txt", "Plain text", "text/plain"},
    {Format::TimedText, "timed", ".txt", "Plain text with times", "text/plain"},
    {Format::Srt, "srt", ".srt", "SRT subtitles", "application/x-subrip"},
    {Format::Vtt, "vtt", ".vtt", "WebVTT subtitles", "text/vtt"},
    {Format::Json, "json", ".json", "JSON", "application/json"},
    {Format::Csv, "csv", ".csv", "CSV (start, end, text)", "text/csv"},
    {Format::Tsv, "tsv", ".tsv", "TSV (start, end, text)", "text/tab-separated-values"},
    {Format::Lrc, "lrc", ".lrc", "LRC lyrics", "application/x-lrc"},
    {Format::Markdown, "md", ".md", "Markdown", "text/markdown"},
    {Format::Html, "html", ".html", "HTML page", "text/html"},
    {Format::Docx, "docx", ".docx", "Word document (DOCX)",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {Format::Pdf, "pdf", ".pdf", "PDF document", "application/pdf"},
}};
}  // namespace

std::span<const FormatInfo> Formats() { return kFormats; }

// A value missing from the table gets the first entry, plain text, so the reference is always
// valid.
const FormatInfo& Info(Format f) {
  for (const auto& i : kFormats)
    if (i.format == f) return i;
  return kFormats[0];
}

std::optional<Format> FormatByName(std::string_view name) {
  for (const auto& i : kFormats)
    if (i.name == name) return i.format;
  return std::nullopt;
}

std::string clock(std::int64_t ms, char sep) { return output::Stamp(ms, sep); }

// Fractions are cut, not rounded: 3723456 ms gives "01:02:03" and 59999 ms gives "00:59". Negative
// times show as "00:00".
std::string shortClock(std::int64_t ms) {
  if (ms < 0) ms = 0;
  const long long h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60;
  char buf[32];
  if (h > 0)
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", h, m, s);
  else
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", m, s);
  return buf;
}

// Breaks become blanks before the trim, so a text of nothing but line breaks comes out empty,
// which writers test to skip a segment. Inner blanks are not merged: "a\r\nb" keeps two.
std::string cleanText(std::string_view s) {
  std::string t = utf8::sanitize(s);
  for (char& c : t)
    if (c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f') c = ' ';
  const auto b = t.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  const auto e = t.find_last_not_of(' ');
  return t.substr(b, e - b + 1);
}

// Sanitized first because the GLib calls expect valid UTF-8. Digits and punctuation are not
// strong, so "12: " is passed over until a letter decides; with none, the answer is false.
bool rightToLeft(std::string_view s) {
  const std::string t = utf8::sanitize(s);
  for (const char* p = t.c_str(); *p; p = g_utf8_next_char(p)) {
    const FriBidiCharType type = fribidi_get_bidi_type(g_utf8_get_char(p));
    if (FRIBIDI_IS_STRONG(type)) return FRIBIDI_IS_RTL(type);
  }
  return false;
}

Result<std::string> Render(Format f, const Transcript& t, const Options& o) {
  switch (f) {
    case Format::Text: return renderText(t);
    case Format::TimedText: return renderTimedText(t);
    case Format::Srt: return renderSrt(t, o);
    case Format::Vtt: return renderVtt(t, o);
    case Format::Json: return renderJson(t);
    case Format::Csv: return renderCsv(t);
    case Format::Tsv: return renderTsv(t);
    case Format::Lrc: return renderLrc(t);
    case Format::Markdown: return renderMarkdown(t, o);
    case Format::Html: return renderHtml(t, o);
    case Format::Docx: return renderDocx(t, o);
    case Format::Pdf: return renderPdf(t, o);
  }
  // Reached only by a value outside the enum, such as a cast integer.
  return fail("unknown export format");
}

}  // namespace lq::exports

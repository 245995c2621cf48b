#pragma once
// A transcript written out in the formats people use elsewhere: text, subtitles, data,
// documents. Each writer gives the whole file as bytes; placing them on disk is the
// caller's (a failure never leaves a half-written file).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/output/output.hpp"
#include "platform/error.hpp"

namespace lq::exports {

enum class Format { Text, TimedText, Srt, Vtt, Json, Csv, Tsv, Lrc, Markdown, Html, Docx, Pdf };

struct FormatInfo {
  Format format;
  std::string_view name;   // the page's key: "txt", "timed", "srt", …
  std::string_view ext;    // with its dot: ".txt"
  std::string_view label;  // for the save dialog's format choice
  std::string_view mime;
};

// Every format, in the order the save dialog offers them.
std::span<const FormatInfo> Formats();
const FormatInfo& Info(Format f);
std::optional<Format> FormatByName(std::string_view name);

struct Transcript {
  std::string Title;  // the input's own name, for documents' headings
  std::vector<output::Segment> Segments;
  // The tool's JSON document of the run, when known: the JSON export keeps its other
  // fields and replaces only the segments.
  std::string ToolJSON;
};

struct Options {
  // Subtitle lines: at most this many characters; 0 means one cue per segment.
  std::int64_t MaxLineChars = 0;
  // Documents (Markdown, HTML, DOCX, PDF) show each segment's start time beside it.
  bool Times = false;
};

// The file's bytes. Texts that are not valid UTF-8 are written with U+FFFD.
Result<std::string> Render(Format f, const Transcript& t, const Options& o = {});

}  // namespace lq::exports

#pragma once
// The transcript files the program writes itself from the segments: plain text with
// whole segments, and subtitle cues laid out from the word times.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/output/output.hpp"

namespace lq::output {

struct Cue {
  std::int64_t StartMs = 0;
  std::int64_t EndMs = 0;
  std::vector<std::string> Lines;  // one or two
  bool operator==(const Cue&) const = default;
};

// One line per segment, without the blank the tool puts before each.
std::string PlainText(const std::vector<Segment>& segs);
// The tool's plain text with the blanks at the start of each line removed.
std::string Unindented(std::string_view text);

// Cues of at most two lines of at most maxLineChars characters, broken between
// words, never across segments; each cue spans its words' times. A segment without
// word times is split by its text, the times shared out by characters. 0 means one
// cue per segment.
std::vector<Cue> LayOutCues(const std::vector<Segment>& segs, std::int64_t maxLineChars);

// "01:02:03,456" with sep before the milliseconds; hours two digits or more.
std::string Stamp(std::int64_t ms, char sep);

std::string SrtText(const std::vector<Cue>& cues);
std::string VttText(const std::vector<Cue>& cues);

}  // namespace lq::output

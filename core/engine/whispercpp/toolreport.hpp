#pragma once
// What the recognition tool's output says beyond progress: the segments it printed
// and the first line reporting a failure, since the tool exits 0 on many failures.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/whispercpp/vadtimes.hpp"
#include "platform/error.hpp"

namespace lq::engine::whispercpp {

// The line the tool prints for each segment: "[00:01:25.000 --> 00:01:30.000]  Hello".
struct SegmentLine {
  // The segment's start and end in milliseconds; none unless written h:mm:ss.mmm
  // (milliseconds in three digits). Doubles, since the hours may have any number of digits.
  std::optional<double> startMs;
  std::optional<double> endMs;
  // What follows the two blanks after the times; none without them.
  std::optional<std::string> text;
};
// The one reading of a segment line; none for any other line.
std::optional<SegmentLine> parseSegmentLine(std::string_view line);

class ToolReport {
 public:
  // One line of either stream, without its line end.
  void feed(std::string_view line);
  // The text of each segment line, as the transcript files hold it.
  const std::vector<std::string>& segments() const { return segments_; }
  // The first failure line; empty when there was none.
  const std::string& failure() const { return failure_; }
  // The speech spans kept when the tool skipped silence.
  const VadTimes& vadTimes() const { return vad_; }
  // What the failure comes down to, when the lines say (a model that is no model, a
  // language the tool does not know, a voice-activity model it could not load).
  Problem problem() const { return problem_; }

 private:
  VadTimes vad_;
  std::vector<std::string> segments_;
  std::string failure_;
  Problem problem_ = Problem::None;
  bool loading_ = false;
};

// Checks the files a run asked for, written under tmpBase: each exists, the plain
// text holds the text of every printed segment in order, subtitles end with the last
// one, the JSON transcript is not cut short. Messages name finalBase's files and say
// so when the disk is full.
Status verifyTranscripts(const std::string& tmpBase, const std::string& finalBase,
                         const std::vector<std::string>& exts, const std::vector<std::string>& segments);

}  // namespace lq::engine::whispercpp

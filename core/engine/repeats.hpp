#pragma once
// Passages where the recogniser may have looped: the same text over and over.
#include <cstdint>
#include <vector>

#include "core/output/output.hpp"

namespace lq::engine {

struct Repeat {
  std::size_t FirstSegment = 0;  // index of the first segment of the passage
  std::size_t LastSegment = 0;   // and of its last, inclusive
  std::int64_t StartMs = 0;
  std::int64_t EndMs = 0;
  bool operator==(const Repeat&) const = default;
};

// Runs of three or more consecutive segments whose text is the same once case,
// punctuation and spacing are set aside, and single segments that are one phrase of
// up to eight words said three or more times over. In segment order, not overlapping.
std::vector<Repeat> FindRepeats(const std::vector<output::Segment>& segs);

}  // namespace lq::engine

#pragma once
// What the engine knows about transcript files: naming, output folder, JSON reader.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace lq::output {

struct Segment {
  std::int64_t StartMs = 0;
  std::int64_t EndMs = 0;
  std::string Text;
  bool operator==(const Segment&) const = default;
};

std::string ResolveOutputDir(const std::string& inputPath, const std::string& outputDir);
std::string TranscriptBase(const std::string& folder, const std::string& inputPath);
Result<std::vector<Segment>> ParseWhisperJSON(const std::string& path);
// The parse step alone, for text already in memory.
Result<std::vector<Segment>> ParseWhisperJSONText(const std::string& text);

}  // namespace lq::output

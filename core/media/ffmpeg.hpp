#pragma once
// The only place that runs the media tool: duration probe and 16 kHz mono WAV conversion.
#include <cstdint>
#include <string>

#include "core/tools/resolver.hpp"
#include "platform/context.hpp"

namespace lq::media {

struct WavOutput {
  std::string path;
  std::int64_t elapsedMs = 0;
};

class FFmpeg {
 public:
  explicit FFmpeg(const tools::Resolver& tools) : tools_(tools) {}

  Result<std::int64_t> DurationMs(const Context& ctx, const std::string& input) const;
  Result<WavOutput> ToWav16kMono(const Context& ctx, const std::string& input, const std::string& dir) const;

 private:
  const tools::Resolver& tools_;
};

inline FFmpeg NewFFmpeg(const tools::Resolver& tools) { return FFmpeg(tools); }

// Reads the first "Duration: H:MM:SS.cc" of the tool's output; exposed for tests.
bool parseDuration(const std::string& text, std::int64_t& ms);

}  // namespace lq::media

#pragma once
// The only place that runs the media tool: duration probe and 16 kHz mono WAV conversion.
#include <chrono>
#include <cstdint>
#include <string>

#include "core/tools/resolver.hpp"
#include "platform/context.hpp"

namespace lq::media {

struct WavOutput {
  std::string path;
  std::int64_t elapsedMs = 0;
};

// Inputs that are not regular files (a named pipe would block the tool for good) are
// refused before the tool runs; the tool is given them as "file:" + absolute path, so
// a name like "concat:a.mp3|b.mp3" is never read as one of its protocols.
class FFmpeg {
 public:
  // probeLimit: a local file answers in well under a second; past the limit the probe
  // fails and its tool is killed.
  explicit FFmpeg(const tools::Resolver& tools, std::chrono::milliseconds probeLimit = std::chrono::minutes(1))
      : tools_(tools), probeLimit_(probeLimit) {}

  Result<std::int64_t> DurationMs(const Context& ctx, const std::string& input) const;
  // expectedMs (the probed duration, 0 when unknown): the tool exits 0 on some write
  // failures, so a WAV holding clearly less audio than that is a failure.
  Result<WavOutput> ToWav16kMono(const Context& ctx, const std::string& input, const std::string& dir,
                                 std::int64_t expectedMs = 0) const;

 private:
  const tools::Resolver& tools_;
  std::chrono::milliseconds probeLimit_;
};

inline FFmpeg NewFFmpeg(const tools::Resolver& tools) { return FFmpeg(tools); }

// Reads the first "Duration: H:MM:SS.cc" of the tool's output; exposed for tests.
bool parseDuration(const std::string& text, std::int64_t& ms);

}  // namespace lq::media

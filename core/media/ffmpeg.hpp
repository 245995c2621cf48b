#pragma once
// The only place that runs the media tool: duration probe and 16 kHz mono WAV conversion.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/tools/resolver.hpp"
#include "platform/context.hpp"

namespace lq::media {

struct WavOutput {
  std::string path;
  std::int64_t elapsedMs = 0;
};

// What a job needs of its input before recognition: the WAV, the probed length and
// the processor time the tool spent on both.
struct Extracted {
  WavOutput wav;
  std::int64_t durationMs = 0;
  std::chrono::microseconds toolCpu{0};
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
  // Probe and conversion at once: each is mostly the tool's own start-up, so a short
  // file waits for one start, not two. Errors are those of the two calls, the
  // probe's first; a failed probe stops the conversion. onDuration runs (on another
  // thread) when the probe has answered.
  Result<Extracted> Extract(const Context& ctx, const std::string& input, const std::string& dir,
                            const std::function<void(std::int64_t)>& onDuration = {}) const;

 private:
  const tools::Resolver& tools_;
  std::chrono::milliseconds probeLimit_;

  Result<std::int64_t> probe(const Context& ctx, const std::string& input, std::chrono::microseconds* cpu) const;
  Result<WavOutput> convert(const Context& ctx, const std::string& input, const std::string& dir,
                            const std::function<std::int64_t()>& expectedMs, std::chrono::microseconds* cpu) const;
};

inline FFmpeg NewFFmpeg(const tools::Resolver& tools) { return FFmpeg(tools); }

// Reads the first "Duration: H:MM:SS.cc" of the tool's output; exposed for tests.
bool parseDuration(const std::string& text, std::int64_t& ms);

}  // namespace lq::media

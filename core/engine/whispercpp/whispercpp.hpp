#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/engine.hpp"
#include "core/engine/whispercpp/languages.hpp"
#include "core/engine/whispercpp/options.hpp"
#include "core/engine/whispercpp/piecerun.hpp"
#include "core/engine/whispercpp/ranon.hpp"
#include "core/engine/whispercpp/toolreport.hpp"
#include "core/media/ffmpeg.hpp"
#include "core/tools/resolver.hpp"
#include "platform/workers.hpp"

namespace lq::engine::whispercpp {

class WhisperCpp final : public Engine {
 public:
  // minPieceMs: the shortest piece a long recording is cut into (0: never cut).
  WhisperCpp(const tools::Resolver& tools, const media::FFmpeg& ffmpeg, std::int64_t minPieceMs = kMinPieceMs)
      : tools(tools), ffmpeg(ffmpeg), minPieceMs_(minPieceMs) {}
  Queues Transcribe(const Context& ctx, const std::string& jobId, Job job) const override;
  std::span<const Language> Languages() const override { return whispercpp::Languages(); }

 private:
  void run(const Context& ctx, const std::string& jobId, const Job& job, const Queues& q) const;
  const tools::Resolver& tools;
  const media::FFmpeg& ffmpeg;
  std::int64_t minPieceMs_;
  // One thread a job; the engine waits for them when it goes.
  mutable Workers runs_;
};

inline WhisperCpp NewWhisperCpp(const tools::Resolver& tools, const media::FFmpeg& ffmpeg) {
  return WhisperCpp(tools, ffmpeg);
}

// Combinations of a job's options the tool would not honour, refused before anything runs.
Status checkOptions(const Job& job);

// The recognition tool's argument list for one job.
// vadModel: the voice-activity model when the job skips silence, else empty.
std::vector<std::string> whisperArgs(const std::string& model, const std::string& wav, const std::string& base,
                                     const Job& job, int threads, const std::string& vadModel = "");

// The media time a segment line has reached (its end), capped at the duration; none
// for a line that is not a segment line or when the duration is unknown.
std::optional<std::int64_t> lineMediaMs(const std::string& line, std::int64_t durationMs);
// Progress carried by one output line: 0.15 + 0.8 × (lineMediaMs ÷ duration), or 0
// where lineMediaMs gives none.
double lineProgress(const std::string& line, std::int64_t durationMs);

// Reads fd to its end, sending one "transcribing" event per line. Lines longer than
// maxLine end the events, but the stream is still drained so the tool never blocks.
// Each line also goes to ranOn when given.
void pipeLines(int fd, Chan<Event>& events, std::int64_t durationMs, RanOn* ranOn = nullptr,
               ToolReport* report = nullptr);
// The same, each event handed to sink.
void pipeLines(int fd, const std::function<void(Event)>& sink, std::int64_t durationMs, RanOn* ranOn = nullptr,
               ToolReport* report = nullptr);

}  // namespace lq::engine::whispercpp

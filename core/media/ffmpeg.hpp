#pragma once
// The only place that runs the media tool: duration probe and 16 kHz mono WAV conversion.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/tools/resolver.hpp"
#include "platform/context.hpp"

namespace lq::media {

struct WavOutput {
  std::string path;
  std::int64_t elapsedMs = 0;
};

struct SoundTrack {
  int stream = 0;        // the input's stream number, for -map 0:N; -1: not listed
  std::string language;  // as the file names it ("eng"); may be empty
  bool isDefault = false;
};

// What the probe read of a file.
struct MediaFacts {
  std::int64_t durationMs = 0;  // the container's length: for a video, the picture's
  std::vector<SoundTrack> sound;
  bool picture = false;  // a moving picture; cover art does not count
  // The track a conversion reads: the first one marked default, else the first.
  // Only meaningful when there is sound.
  std::size_t chosen() const;
};

// What a job needs of its input before recognition: the WAV, the probed facts and the
// processor time the tool spent on both.
struct Extracted {
  WavOutput wav;
  std::int64_t durationMs = 0;
  MediaFacts facts;
  std::chrono::microseconds toolCpu{0};
};

// Inputs that are not regular files (a named pipe would block the tool for good) are
// refused before the tool runs; the tool is given them as "file:" + absolute path, so
// a name like "concat:a.mp3|b.mp3" is never read as one of its protocols.
class FFmpeg {
 public:
  // probeLimit: a local file answers in well under a second; past the limit the probe
  // fails and its tool is killed. runLimit: how long a run of ProbeEach over many files
  // may take before it is cut short, so a file that is slow to read holds up the files
  // after it in its run no longer than that (it is then probed by itself).
  explicit FFmpeg(const tools::Resolver& tools, std::chrono::milliseconds probeLimit = std::chrono::minutes(1),
                  std::chrono::milliseconds runLimit = std::chrono::seconds(5))
      : tools_(tools), probeLimit_(probeLimit), runLimit_(std::min(runLimit, probeLimit)) {}

  Result<std::int64_t> DurationMs(const Context& ctx, const std::string& input) const;
  // The same run as DurationMs, with the streams it lists. Its errors are DurationMs's,
  // with the problem the tool's output shows (not media, damaged, gone, ...).
  Result<MediaFacts> Probe(const Context& ctx, const std::string& input) const;
  // Probe's answer for each input, in as few tool runs as it takes: the tool's start-up
  // costs far more than reading one more file's header. The tool lists each input as it
  // opens it and stops at the first it cannot read; that one is probed by itself, so its
  // answer is Probe's word for word, and the rest go on in a new run. A run still going
  // after runLimit is cut short; the input it was reading is probed by itself after
  // the others. onEach gets the input's index and answer once its run has ended, on the
  // calling thread: in order, but for such a slow input.
  void ProbeEach(const Context& ctx, std::span<const std::string> inputs,
                 const std::function<void(std::size_t, Result<MediaFacts>)>& onEach) const;
  // The tool exits 0 on some write failures, so a WAV holding clearly less audio than
  // the tool says it wrote is a failure. expectedMs (0: not known) is the length the
  // sound must have: for a file that is only sound, the container's; a video's sound
  // may end before its picture.
  Result<WavOutput> ToWav16kMono(const Context& ctx, const std::string& input, const std::string& dir,
                                 std::int64_t expectedMs = 0) const;
  // Probe and conversion at once: each is mostly the tool's own start-up, so a short
  // file waits for one start, not two. Errors are those of the two calls, the
  // probe's first; a failed probe stops the conversion, and so does a file without
  // sound (NoSoundTrack). Of several sound tracks the chosen one is converted, in a
  // second run. onDuration runs (on another thread) when the probe has answered.
  Result<Extracted> Extract(const Context& ctx, const std::string& input, const std::string& dir,
                            const std::function<void(std::int64_t)>& onDuration = {}) const;

 private:
  const tools::Resolver& tools_;
  std::chrono::milliseconds probeLimit_;
  std::chrono::milliseconds runLimit_;

  Result<MediaFacts> probe(const Context& ctx, const std::string& input, std::chrono::microseconds* cpu) const;
  // stream: the input stream to read, or -1 for the tool's own choice.
  Result<WavOutput> convert(const Context& ctx, const std::string& input, const std::string& dir, int stream,
                            const std::function<std::int64_t()>& expectedMs, std::chrono::microseconds* cpu) const;
};

inline FFmpeg NewFFmpeg(const tools::Resolver& tools) { return FFmpeg(tools); }

// "<name> has no sound track", problem NoSound.
Error NoSoundTrack(const std::string& input);

// Reads the first "Duration: H:MM:SS.cc" of the tool's output; exposed for tests.
bool parseDuration(const std::string& text, std::int64_t& ms);
// The streams of input number `input` (the first by default) the tool's output lists;
// exposed for tests.
void parseStreams(const std::string& text, MediaFacts& facts, int input = 0);

}  // namespace lq::media

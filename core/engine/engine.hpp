#pragma once
// The transcription engine's contract: one job in, staged progress events and exactly
// one outcome out, over three bounded queues.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/repeats.hpp"
#include "core/output/output.hpp"
#include "platform/chan.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace lq::engine {

struct Job {
  std::string InputPath;
  std::string Language;
  std::string ModelName;
  bool Translate = false;
  bool Timestamps = false;
  std::string OutputDir;
  // With Timestamps: subtitle lines break between words before this many characters
  // (two lines a cue); 0 gives one cue per segment. The segments stay whole.
  std::int64_t MaxLineChars = 0;
  // Recognise only the speech the voice-activity model finds; times stay the file's.
  bool SkipSilence = false;
  // Threads the job may use in all (its share when several files run at once); 0: as
  // many as the idle processors allow when it starts.
  int Threads = 0;
};

struct Event {
  std::string Stage;
  std::string Message;
  double Progress = 0;
  // How far into the media the tool's output has reached; 0 when the report says
  // nothing of it.
  std::int64_t MediaDoneMs = 0;
  // The segment a line of the tool's output printed, its times the file's; no words.
  std::optional<output::Segment> Segment;
};

struct Result {
  std::string Text;
  std::string TextPath;
  std::string SrtPath;
  std::string VttPath;
  std::string JsonPath;
  std::string AudioWav;
  std::int64_t DurationMs = 0;
  std::vector<output::Segment> Segments;
  // Passages that repeat as a looping recogniser's would; the files keep them.
  std::vector<Repeat> Repeats;
  // What ran the recognition, from the tool's own report: "GPU: <device name>" or
  // "CPU, 12 threads"; empty when it said neither.
  std::string RanOn;
  // Which of the file's sound tracks was heard, when it had several: its place among
  // them (1 = the first), their number and the language the file names for it.
  int SoundTrack = 0;
  int SoundTracks = 0;
  std::string SoundTrackLanguage;
};

// A spoken language the engine can be asked for.
struct Language {
  std::string_view Code;  // as Job::Language takes it
  std::string_view Name;  // English name
};

inline constexpr std::size_t kEventQueueCapacity = 50;

// The caller only receives; the engine's worker alone sends and closes. The error
// and result queues are closed before the event queue.
struct Queues {
  std::shared_ptr<Chan<Event>> events;
  std::shared_ptr<Chan<Result>> results;
  std::shared_ptr<Chan<Error>> errors;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Returns at once and cannot fail itself; every failure arrives on the error queue.
  // The job ID names the job's temporary folder and must not contain "/".
  virtual Queues Transcribe(const Context& ctx, const std::string& jobId, Job job) const = 0;
  // The languages a job may name besides "auto" (detection), in the engine's own order;
  // the views stay valid for the program's life.
  virtual std::span<const Language> Languages() const = 0;
};

}  // namespace lq::engine

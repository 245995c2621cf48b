#pragma once
// The records that cross between page and backend, and their JSON form; their keys
// are those of contract.hpp. Every text
// leaving through to_json is made valid UTF-8 first: tool output and file names need
// not be, and the shell must always be able to serialise a payload. Paths and file
// names go as utf8::encodePath, and paths coming in are decoded, so a name that is not
// text still names its file; other texts get U+FFFD.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/repeats.hpp"
#include "core/models/models.hpp"
#include "core/output/output.hpp"
#include "app/backend/queue_plan.hpp"
#include "platform/error.hpp"

namespace lq::backend {

// More threads than any machine this runs on has; beyond it a number is a mistake.
inline constexpr std::int64_t kMaxThreads = 1024;

struct TranscribeJob {
  std::string InputPath;
  std::string Language;
  std::string ModelName;
  bool Translate = false;
  bool Timestamps = false;
  std::string OutputDir;
  std::int64_t MaxLineChars = 0;
  bool SkipSilence = false;
  bool QuickDecoding = false;
  std::int64_t Threads = 0;  // 0: the engine's choice
  bool operator==(const TranscribeJob&) const = default;
};

struct TranscribeEvent {
  std::string JobID;
  std::string Stage;
  std::string Message;
  double Progress = 0;
  std::int64_t MediaDoneMs = 0;
  std::optional<output::Segment> Segment;
};

struct TranscribeResult {
  std::string JobID;
  std::string Text;
  std::string TextPath;
  std::string SrtPath;
  std::string VttPath;
  std::string JsonPath;
  // Sent as "durationMs", where a MediaInfo's "durationMs" is the media's length.
  std::int64_t ElapsedMs = 0;
  std::vector<output::Segment> Segments;
  std::string RanOn;  // "GPU: <device name>" or "CPU, 12 threads"; omitted when unknown
  std::vector<engine::Repeat> Repeats;  // passages that may be a recogniser's loop
  // Of a file with several sound tracks, the one heard (1 = the first) and how many
  // there were; omitted for a file with one.
  int SoundTrack = 0;
  int SoundTracks = 0;
  std::string SoundTrackLanguage;
};

struct MediaInfo {
  std::string Path;
  std::string Name;
  std::int64_t SizeBytes = 0;
  std::int64_t DurationMs = 0;
  int SoundTracks = 1;  // a conversion hears the default one
  bool operator==(const MediaInfo&) const = default;
};

struct ModelInfo {
  std::string Name;
  std::int64_t SizeBytes = 0;
  bool Installed = false;
  std::int64_t DiskBytes = 0;  // the installed file's own size; 0 when not installed
  std::int64_t PartBytes = 0;  // bytes a later download continues from; 0 when none
  bool operator==(const ModelInfo&) const = default;
};

// Payloads of the final and progress events that carry no record of their own.
struct TranscribeError {
  std::string JobID;
  std::string Error;
  std::string Kind;  // problemName of the failure; omitted when it has none
};
// One file of a ProbeMediaFiles batch, as soon as it is read: its facts, or why it
// was not added.
struct MediaProbed {
  std::string Batch;
  std::string Path;
  std::optional<MediaInfo> Info;
  std::string Error;
  std::string Kind;
};
struct MediaProbesDone {
  std::string Batch;
};
struct TranscribeCanceled {
  std::string JobID;
};
struct ModelProgress {
  std::string Name;
  std::int64_t Received = 0;
  std::int64_t Total = 0;
};
struct ModelDone {
  std::string Name;
};
struct ModelError {
  std::string Name;
  std::string Error;
  std::string Kind;  // "unreachable", "interrupted", "damaged", "disk_space" or "other"
  std::int64_t NeededBytes = 0;  // disk_space only
  std::int64_t FreeBytes = 0;
};
// The model folder changed on disk: a model placed, removed or finished.
struct ModelsChanged {};
struct ModelCanceled {
  std::string Name;
};
// Files handed to the program from outside: the file manager's "Open With", a drop on
// the launcher, the command line of this or a second start.
struct FilesOpened {
  std::vector<std::string> Paths;
};

void to_json(nlohmann::json& j, const TranscribeEvent& v);
void to_json(nlohmann::json& j, const TranscribeResult& v);
void to_json(nlohmann::json& j, const MediaInfo& v);
void to_json(nlohmann::json& j, const ModelInfo& v);
void to_json(nlohmann::json& j, const TranscribeError& v);
void to_json(nlohmann::json& j, const MediaProbed& v);
void to_json(nlohmann::json& j, const MediaProbesDone& v);
void to_json(nlohmann::json& j, const TranscribeCanceled& v);
void to_json(nlohmann::json& j, const ModelProgress& v);
void to_json(nlohmann::json& j, const ModelDone& v);
void to_json(nlohmann::json& j, const ModelError& v);
void to_json(nlohmann::json& j, const ModelCanceled& v);
void to_json(nlohmann::json& j, const ModelsChanged& v);
// The word the page keys its plain-language message on.
std::string failureKindName(Problem p);
void to_json(nlohmann::json& j, const FilesOpened& v);
void to_json(nlohmann::json& j, const QueuePlan& v);

// Absent keys (and null values) take the empty value, unknown keys are ignored, and a
// value of the wrong JSON type is an error that names the key.
Result<TranscribeJob> decodeTranscribeJob(const nlohmann::json& j);

// What the queue asks before it starts files: the model they use, how many wait, and
// the user's "Files at once" (0: automatic).
struct QueueRequest {
  std::string ModelName;
  std::int64_t Waiting = 0;
  std::int64_t FilesAtOnce = 0;
  bool operator==(const QueueRequest&) const = default;
};
Result<QueueRequest> decodeQueueRequest(const nlohmann::json& j);

// Corrections to a finished transcript and what became of them.
struct EditedTranscript {
  std::string TextPath;
  std::vector<output::Segment> Segments;
};
struct SaveOutcome {
  bool Saved = false;
  std::string TextPath, JsonPath, SrtPath, VttPath;
  std::string Text;
  bool Edited = false;
  std::string Problem;  // refused: the problem's name
  std::string Message;
  std::vector<std::string> Changed;
};
struct SaveAsRequest {
  std::string InputPath;
  std::string TextPath;
  std::string Format;
  std::vector<output::Segment> Segments;
  bool Times = false;
  std::int64_t MaxLineChars = 0;
};
struct SavedAs {
  std::string Path;
  std::string Format;
};
struct ExportFormat {
  std::string Name, Ext, Label;
};
struct Draft {
  std::string TextPath;
  std::vector<output::Segment> Segments;
  std::int64_t SavedAt = 0;
};
void to_json(nlohmann::json& j, const SaveOutcome& v);
void to_json(nlohmann::json& j, const SavedAs& v);
void to_json(nlohmann::json& j, const ExportFormat& v);
void to_json(nlohmann::json& j, const Draft& v);

// The page's segments, [{startMs, endMs, text}]: times are integers, not negative, and
// a segment does not end before it starts.
Result<std::vector<output::Segment>> decodeSegments(const nlohmann::json& j);
Result<EditedTranscript> decodeEditedTranscript(const nlohmann::json& j);
Result<SaveAsRequest> decodeSaveAsRequest(const nlohmann::json& j);

// Go's %q: double-quoted, with quotes, backslashes, control characters and invalid
// UTF-8 bytes escaped.
std::string quote(std::string_view s);

}  // namespace lq::backend

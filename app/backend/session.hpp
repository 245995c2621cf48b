#pragma once
// What the page asks the backend to remember between runs: its settings and its job
// list. The web view keeps nothing on disk, so the backend owns one JSON file in the
// user's configuration folder, read once at start and replaced atomically on change.
#include <cstdint>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/fs.hpp"

namespace lq::backend {

// Whether a job skips silence when neither the saved settings nor the job say.
inline constexpr bool kSkipSilenceDefault = false;

struct SessionSettings {
  std::string Preset;  // empty until the user has chosen one
  std::string AdvancedModel;
  std::string Language;
  bool Translate = false;
  bool Subtitles = true;
  std::int64_t MaxLineChars = 0;  // 0: one subtitle cue per segment
  bool SkipSilence = kSkipSilenceDefault;
  std::string OutputDir;          // "Save transcripts to": empty means next to each file
  std::string UiLanguage;         // the page's language; empty: the desktop's
  std::string Decoding;           // "quick", "thorough", or empty: the preset's
  std::int64_t FilesAtOnce = 0;   // 0: as many as the machine allows
  bool operator==(const SessionSettings&) const = default;
};

// One item of the job list. A finished item carries the settings it ran with and the
// files it wrote, a failed one its error. An item saved while it ran comes back as
// interrupted; any other item comes back as new.
struct SessionJob {
  std::string Path;
  std::string Name;
  std::int64_t SizeBytes = 0;
  std::int64_t DurationMs = 0;
  std::string Status;  // "new", "done", "failed", "running" (as saved) or "interrupted"
  std::string ModelName;
  std::string Language;
  bool Translate = false;
  bool Timestamps = false;
  std::int64_t MaxLineChars = 0;
  bool SkipSilence = false;
  std::string TextPath;
  std::string JsonPath;
  std::string SrtPath;
  std::string VttPath;
  std::int64_t ElapsedMs = 0;   // how long the run took
  std::int64_t FinishedAt = 0;  // milliseconds since 1970, UTC
  bool Missing = false;         // outgoing only, as "gone": the transcript file is gone
  std::string Error;            // failed only: the message, and the problem's name
  std::string Kind;
  std::string OutputDir;        // as the item ran: empty means next to the input
  bool Edited = false;          // its files were rewritten with the user's corrections
  bool QuickDecoding = false;
  bool operator==(const SessionJob&) const = default;

  std::vector<std::string> outputs() const;  // the written files' paths, non-empty ones
};

// A file this program wrote, as it left it: a later save refuses to replace it once
// someone else has changed it.
struct WrittenFile {
  std::string Path;
  fs::FileStamp Stamp;
  bool operator==(const WrittenFile&) const = default;
};

struct Session {
  std::optional<SessionSettings> Settings;  // none saved yet
  std::vector<SessionJob> Jobs;
  std::vector<WrittenFile> Written;  // the backend's own; never sent to the page
  bool operator==(const Session&) const = default;
};

void to_json(nlohmann::json& j, const SessionSettings& v);
void to_json(nlohmann::json& j, const SessionJob& v);
void to_json(nlohmann::json& j, const Session& v);
// Absent keys and nulls take the defaults above, unknown keys are ignored, a wrong type
// or an unknown status is an error naming the key.
Result<SessionSettings> decodeSessionSettings(const nlohmann::json& j);
Result<std::vector<SessionJob>> decodeSessionJobs(const nlohmann::json& j);

// "<configuration folder>/Lumenquill/session.json".
Result<std::string> sessionFilePath();

// What the user reads when a finished item's transcript file is no longer there.
std::string goneText(const std::string& path);

class SessionFile {
 public:
  // Reads path once. A missing file is a first start; an unreadable or malformed one
  // gives the defaults too, and problem() says why, for the log.
  explicit SessionFile(std::string path);

  const std::string& path() const { return path_; }
  const std::string& problem() const { return problem_; }
  Session get() const;
  // Each replaces its half of the file: written to "<path>.part", flushed, renamed.
  Status saveSettings(const SessionSettings& s);
  Status saveJobs(std::vector<SessionJob> jobs);
  // Quitting: the jobs about to be cancelled keep the state they were saved in, so that
  // a running one comes back as interrupted; later saves are dropped.
  void freeze();
  Status saveWritten(std::vector<WrittenFile> written);
  // The item whose transcript is textPath now holds the user's corrections.
  Status markEdited(const std::string& textPath);

 private:
  Status writeLocked();

  const std::string path_;
  std::string problem_;
  mutable std::mutex mu_;
  Session session_;
  bool frozen_ = false;
};

}  // namespace lq::backend

#pragma once
// Moving a finished run's transcript files from the job's temporary folder into place.
#include <functional>
#include <span>
#include <string>

#include "platform/error.hpp"

namespace lq::output {

// Where the transcript files of inputPath go in folder: the base path to which
// ".txt", ".json", … are appended. The one place that decides the final names.
std::string FinalBase(const std::string& folder, const std::string& inputPath);

// Copies fromBase + ext for each ext into the final folder, each through a new
// temporary name that is flushed to the disk; once all are written, claims the first
// free numbered base of toBase (ClaimTranscriptBase: toBase, toBase-2, …) and renames
// them over the claims, so no file the run did not write is ever replaced. Returns the
// base used. A failure leaves neither a temporary file nor a claim, and no final file
// changed. The message names the final file.
Result<std::string> PlaceTranscripts(const std::string& fromBase, const std::string& toBase,
                                     std::span<const std::string> exts);
// The same for contents in hand: data[i] becomes base + exts[i].
Result<std::string> PlaceNewFiles(const std::string& toBase, std::span<const std::string> exts,
                                  std::span<const std::string> data);

// A file and the whole of what it is to hold.
struct NewContent {
  std::string path;
  std::string data;
};

// Replaces files in place with the staging of a run: each new content is written under a
// temporary name beside its file and flushed; then ready() (when given) has the last
// word, and each temporary file is renamed over its file. Every file is whole, old or
// new, at any moment, and a failure before the renames leaves them all as they were.
Status ReplaceFiles(std::span<const NewContent> files, const std::function<Status()>& ready = {});

}  // namespace lq::output

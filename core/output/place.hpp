#pragma once
// Moving a finished run's transcript files from the job's temporary folder into place.
#include <span>
#include <string>

#include "platform/error.hpp"

namespace lq::output {

// Where the transcript files of inputPath go in folder: the base path to which
// ".txt", ".json", … are appended. The one place that decides the final names.
std::string FinalBase(const std::string& folder, const std::string& inputPath);

// Copies fromBase + ext to toBase + ext for each ext, each through a new temporary
// name in the final folder that is flushed to the disk, and renames them over any
// older files only once all are written; a failure leaves neither a temporary file
// nor a changed final one. The message names the final file.
Status PlaceTranscripts(const std::string& fromBase, const std::string& toBase, std::span<const std::string> exts);

}  // namespace lq::output

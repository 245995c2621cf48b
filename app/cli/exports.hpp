#pragma once
// --format: a finished file's transcript written out again in the export formats,
// beside its own files.
#include <string>
#include <vector>

#include "core/engine/engine.hpp"
#include "core/export/export.hpp"
#include "platform/error.hpp"

namespace lq::cli {

// "srt,vtt" into formats, added to `into` without repeats; a failure is the usage error.
Status parseFormats(const std::string& list, std::vector<exports::Format>& into);
// "txt, timed, srt, …", for usage errors and help.
std::string formatNames();

// The paths of the files in each format, in the order asked: a format the run wrote
// itself is its file; the others are rendered from the result and placed together
// under the transcript's name, numbered when any of those names is taken. A failure
// leaves none of them.
Result<std::vector<std::string>> writeExports(const std::string& inputPath, const engine::Result& run,
                                              const std::vector<exports::Format>& formats, std::int64_t maxLineChars);

}  // namespace lq::cli

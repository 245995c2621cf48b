#pragma once
// The folder the user chose for transcripts ("Save transcripts to").
#include <string>

#include "platform/error.hpp"

namespace lq::backend {

// Blank (next to each input) always passes. A chosen folder must still be there and take
// a new file; otherwise the error says so in plain words, with the problem
// FolderNotWritable.
Status checkChosenFolder(const std::string& outputDir);

}  // namespace lq::backend

/*
 * Holds the fixed table of file extensions and their MIME types and serves it in three forms:
 * whole, as extensions, and as MIME types without repeats. The table's order carries through to
 * each result.
 */
#include "core/media/extensions.hpp"

#include <algorithm>

namespace lq::media {

namespace {
// Several names for one type: desktops disagree on the canonical one, and a file
// manager offers the program only for the names listed.
const std::vector<FileType> kTypes = {
    {"mp3", {"audio/mpeg", "audio/mp3"}},
    {"wav", {"audio/x-wav", "audio/wav"}},
    {"m4a", {"audio/mp4", "audio/x-m4a"}},  // AAC and ALAC alike
    {"m4b", {"audio/x-m4b"}},
    {"aac", {"audio/aac"}},
    {"flac", {"audio/flac", "audio/x-flac"}},
    {"ogg", {"audio/ogg", "audio/x-vorbis+ogg", "audio/x-flac+ogg"}},
    {"oga", {"audio/ogg"}},
    {"opus", {"audio/x-opus+ogg", "audio/opus"}},
    {"wma", {"audio/x-ms-wma"}},
    {"aiff", {"audio/x-aiff", "audio/aiff"}},
    {"aif", {"audio/x-aiff"}},
    {"caf", {"audio/x-caf"}},
    {"amr", {"audio/AMR", "audio/amr"}},
    {"ape", {"audio/x-ape"}},
    {"wv", {"audio/x-wavpack"}},
    {"mka", {"audio/x-matroska"}},
    {"mp4", {"video/mp4"}},
    {"m4v", {"video/x-m4v"}},
    {"mov", {"video/quicktime"}},
    {"mkv", {"video/x-matroska"}},
    {"webm", {"video/webm", "audio/webm"}},
    {"ogv", {"video/ogg", "video/x-theora+ogg"}},
    {"avi", {"video/x-msvideo", "video/avi"}},
    {"wmv", {"video/x-ms-wmv"}},
    {"asf", {"video/x-ms-asf"}},
    {"3gp", {"video/3gpp", "audio/3gpp"}},
    {"ts", {"video/mp2t"}},
    {"mts", {"video/mp2t"}},
    {"m2ts", {"video/mp2t"}},
    {"mpg", {"video/mpeg"}},
    {"mpeg", {"video/mpeg"}},
    {"flv", {"video/x-flv"}},
};
}  // namespace

// A view of the table itself, not a copy; it stays valid until the program's static objects are
// destroyed.
std::span<const FileType> AcceptedTypes() { return kTypes; }

// The vector is new on each call, but its views point at string literals, so they outlive it.
std::vector<std::string_view> AcceptedExtensions() {
  std::vector<std::string_view> out;
  for (const auto& t : kTypes) out.push_back(t.extension);
  return out;
}

// Extensions may share a type: "video/mp2t" stands under ts, mts and m2ts but is returned once, at
// its first place.
std::vector<std::string_view> AcceptedMimeTypes() {
  std::vector<std::string_view> out;
  for (const auto& t : kTypes)
    for (auto m : t.mimeTypes)
      if (std::ranges::find(out, m) == out.end()) out.push_back(m);
  return out;
}

}  // namespace lq::media

#pragma once
// The file types the program offers to read: one list for the open dialog's filter, the
// page and the desktop entry's MIME types. A file of another type is still probed when
// handed over; the list only says what is offered.
#include <span>
#include <string_view>
#include <vector>

namespace lq::media {

struct FileType {
  std::string_view extension;  // lower case, without the dot
  std::vector<std::string_view> mimeTypes;
};

std::span<const FileType> AcceptedTypes();
// The extensions alone, in the list's order; a name matches them in any letter case.
std::vector<std::string_view> AcceptedExtensions();
// Each MIME type once, in the list's order.
std::vector<std::string_view> AcceptedMimeTypes();

}  // namespace lq::media

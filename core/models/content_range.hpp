#pragma once
// Reading a Content-Range answer to a resumed download.
#include <cstdint>
#include <optional>
#include <string>

namespace lq::models::detail {

// The total size a Content-Range answer gives when it continues exactly after the
// first `from` bytes and runs to the end of the file; -1 when the size is not told
// ("*"), nullopt when the range does not fit.
std::optional<std::int64_t> continuesAt(const std::optional<std::string>& header, std::int64_t from);

}  // namespace lq::models::detail

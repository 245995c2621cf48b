#pragma once
// Reading a Content-Range answer to a resumed download.
#include <cstdint>
#include <optional>
#include <string_view>

namespace lq::models::detail {

// The total size of the file when a Content-Range value ("bytes first-last/total")
// continues exactly after the first `from` bytes and runs to the end of the file;
// nullopt when it does not fit or is malformed. A total told as "*" stands for
// `expected`, the size the file should have; without one (0) it fits nothing.
std::optional<std::int64_t> continuesAt(std::optional<std::string_view> header, std::int64_t from,
                                        std::int64_t expected);

}  // namespace lq::models::detail

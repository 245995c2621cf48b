// A resumed download's Content-Range: a fit continues the kept bytes to the end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/models/content_range.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t n) {
  if (n < 16) return 0;
  std::int64_t from = 0, expected = 0;
  std::memcpy(&from, data, 8);
  std::memcpy(&expected, data + 8, 8);
  std::string_view header(reinterpret_cast<const char*>(data + 16), n - 16);
  auto total = lq::models::detail::continuesAt(header, from, expected);
  if (total && (*total <= 0 || from < 0 || from >= *total)) std::abort();
  return 0;
}

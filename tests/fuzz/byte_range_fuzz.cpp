// A Range header against a file size: what is served stays inside the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/byte_range.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t n) {
  if (n < 8) return 0;
  std::int64_t size = 0;
  std::memcpy(&size, data, 8);
  size = size < 0 ? -(size + 1) : size;  // any size a file can have
  std::string_view header(reinterpret_cast<const char*>(data + 8), n - 8);
  auto r = lq::http::resolveRange(header, size);
  auto cr = lq::http::contentRange(r, size);
  switch (r.kind) {
    case lq::http::RangeReply::Whole:
      if (r.first != 0 || r.length != size || !cr.empty()) std::abort();
      break;
    case lq::http::RangeReply::Partial:
      if (r.first < 0 || r.length <= 0 || r.first > size - r.length || cr.empty()) std::abort();
      break;
    case lq::http::RangeReply::Unsatisfiable:
      if (r.length != 0 || cr.empty()) std::abort();
      break;
  }
  return 0;
}

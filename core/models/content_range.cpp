#include "core/models/content_range.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace lq::models::detail {

std::optional<std::int64_t> continuesAt(const std::optional<std::string>& header, std::int64_t from) {
  if (!header) return std::nullopt;
  long long first = -1, last = -1;
  char size[24] = {};
  if (std::sscanf(header->c_str(), " bytes %lld-%lld/%23s", &first, &last, size) != 3) return std::nullopt;
  if (first != from || last < first) return std::nullopt;
  if (std::string_view(size) == "*") return -1;
  char* end = nullptr;
  long long total = std::strtoll(size, &end, 10);
  if (*end != '\0' || last != total - 1) return std::nullopt;
  return total;
}

}  // namespace lq::models::detail

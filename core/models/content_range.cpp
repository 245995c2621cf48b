/*
 * Parses a Content-Range value from left to right: number and take strip what they have read from
 * the front of the view, so the next check sees just the remainder.
 */
#include "core/models/content_range.hpp"

#include <charconv>

namespace lq::models::detail {

namespace {

void trim(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
}

// Decimal digits only, as many as there are; no sign, no overflow.
std::optional<std::int64_t> number(std::string_view& s) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars accepts a leading minus, so signs are refused here; on an empty view ec is already
  // set, so front() is not reached.
  if (ec != std::errc() || end == s.data() || s.front() == '-' || s.front() == '+') return std::nullopt;
  s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  return v;
}

bool take(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<std::int64_t> continuesAt(std::optional<std::string_view> header, std::int64_t from,
                                        std::int64_t expected) {
  if (!header) return std::nullopt;
  std::string_view s = *header;
  trim(s);
  if (!s.starts_with("bytes ")) return std::nullopt;
  s.remove_prefix(6);
  auto first = number(s);
  if (!first || !take(s, '-')) return std::nullopt;
  auto last = number(s);
  if (!last || !take(s, '/') || *first != from || *last < *first) return std::nullopt;
  std::int64_t total = 0;
  if (s == "*") {
    total = expected;
  } else {
    auto told = number(s);
    if (!told || !s.empty()) return std::nullopt;
    total = *told;
  }
  // Positions count from zero and last is inclusive: with from at 100, "bytes 100-999/1000" gives
  // 1000, while "bytes 100-998/1000" stops short of the end and is refused.
  if (total <= 0 || *last != total - 1) return std::nullopt;
  return total;
}

}  // namespace lq::models::detail

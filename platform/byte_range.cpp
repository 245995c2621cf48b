/*
 * Works out which bytes of a file answer an HTTP Range header and writes the matching
 * Content-Range value. resolveRange falls back to the whole file when the header is absent,
 * malformed or lists several ranges, and reports a well-formed range that selects no bytes as
 * unsatisfiable. contentRange needs the same size that the reply was resolved with.
 */
#include "platform/byte_range.hpp"

#include <limits>

namespace lq::http {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Digits only; a number too large for the type saturates, which still answers right
// (past any real file's end).
std::optional<std::int64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // Comparing before multiplying avoids signed overflow, and once v is kMax, further digits
    // leave it there.
    v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
  }
  return v;
}

bool unitIsBytes(std::string_view u) {
  if (u.size() != 5) return false;
  // Setting bit 0x20 turns an ASCII capital into its small letter, so "Bytes" matches too.
  for (std::size_t i = 0; i < 5; ++i)
    if ((u[i] | 0x20) != "bytes"[i]) return false;
  return true;
}

}  // namespace

RangeReply resolveRange(std::optional<std::string_view> header, std::int64_t size) {
  const RangeReply whole{RangeReply::Whole, 0, size};
  const RangeReply unsatisfiable{RangeReply::Unsatisfiable, 0, 0};
  if (!header) return whole;
  std::string_view h = trim(*header);
  auto eq = h.find('=');
  if (eq == std::string_view::npos || !unitIsBytes(trim(h.substr(0, eq)))) return whole;
  std::string_view spec = trim(h.substr(eq + 1));
  if (spec.find(',') != std::string_view::npos) return whole;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view a = trim(spec.substr(0, dash));
  std::string_view b = trim(spec.substr(dash + 1));

  if (a.empty()) {  // suffix: the last n bytes
    auto n = number(b);
    if (!n) return whole;
    if (*n == 0 || size == 0) return unsatisfiable;
    // Of 1000 bytes, "-200" gives 200 from offset 800; "-5000" is cut to all 1000, still as a
    // partial reply.
    std::int64_t len = *n < size ? *n : size;
    return {RangeReply::Partial, size - len, len};
  }
  auto first = number(a);
  if (!first) return whole;
  std::int64_t last = kMax;
  if (!b.empty()) {
    auto l = number(b);
    // A reversed range such as "9-5" counts as malformed, whatever the size, and so gets the whole
    // file.
    if (!l || *l < *first) return whole;
    last = *l;
  }
  // This also catches size 0, so size - 1 below is never negative.
  if (*first >= size) return unsatisfiable;
  // "500-" leaves last at kMax; with 1000 bytes it becomes 999, and the length 500.
  if (last > size - 1) last = size - 1;
  return {RangeReply::Partial, *first, last - *first + 1};
}

std::string contentRange(const RangeReply& r, std::int64_t size) {
  switch (r.kind) {
    case RangeReply::Partial:
      // The last position is inclusive: first 500 and length 500 of 1000 give "bytes
      // 500-999/1000".
      return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.first + r.length - 1) + "/" +
             std::to_string(size);
    case RangeReply::Unsatisfiable:
      return "bytes */" + std::to_string(size);
    case RangeReply::Whole:
      break;
  }
  return "";
}

}  // namespace lq::http

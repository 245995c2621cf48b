/*
 * Reads text one UTF-8 sequence at a time to judge it, repair it, or turn file names into valid
 * text and back. The length check drives every walk except decoding, which looks for escapes alone
 * and copies other bytes untouched. Encoding must escape real characters of the escape range as
 * well as invalid bytes, or decoding would collapse them into single bytes.
 */
#include "platform/utf8.hpp"

namespace lq::utf8 {

namespace {
// Length of the valid sequence starting at s[i], or 0 when the byte there starts none.
std::size_t seqLen(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  // Only the second byte's range depends on the lead byte: the raised lower bounds after E0 and F0
  // shut out overlong forms, the lowered upper bounds after ED and F4 shut out surrogates and
  // values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end is invalid; this test must precede the reads of its later bytes.
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}
constexpr unsigned kEscapeBase = 0xF700;

// True when s[i] begins the three bytes of a character in U+F780..U+F7FF.
bool escapeAt(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  return i + 3 <= s.size() && b(i) == 0xEF && (b(i + 1) == 0x9E || b(i + 1) == 0x9F) && b(i + 2) >= 0x80 &&
         b(i + 2) <= 0xBF;
}

void appendEscape(std::string& out, unsigned char byte) {
  // Byte 0xE9 gives U+F7E9, written EF 9F A9.
  unsigned cp = kEscapeBase + byte;
  out += static_cast<char>(0xE0 | (cp >> 12));
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
}
}  // namespace

bool valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = seqLen(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string sanitize(std::string_view s) {
  if (valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = seqLen(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string encodePath(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = seqLen(s, i);
    if (n == 0 || escapeAt(s, i)) {
      if (n == 0) n = 1;
      for (std::size_t k = 0; k < n; ++k) appendEscape(out, static_cast<unsigned char>(s[i + k]));
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string decodePath(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (escapeAt(s, i)) {
      auto b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
      // The second byte's lowest bit is bit 6 of the original: 9F A9 gives 0x80 | 0x40 | 0x29 =
      // 0xE9.
      out += static_cast<char>(0x80 | ((b1 & 1) << 6) | (b2 & 0x3F));
      i += 3;
    } else {
      out += s[i++];
    }
  }
  return out;
}

}  // namespace lq::utf8

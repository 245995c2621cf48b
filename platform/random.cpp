/*
 * Turns raw bytes from randomBytes into a 64-bit number or a UUID string; the number falls back to
 * std::random_device when the bytes fail, the UUID does not.
 */
#include "platform/random.hpp"

#include <cstdio>
#include <random>

namespace lq::sys {

std::uint64_t randomNumber() {
  unsigned char b[8];
  if (!randomBytes(b, sizeof b)) {
    std::random_device rd;
    return (std::uint64_t{rd()} << 32) ^ rd();
  }
  std::uint64_t v = 0;
  for (unsigned char c : b) v = v << 8 | c;
  return v;
}

std::optional<std::string> newUUID() {
  unsigned char b[16];
  if (!randomBytes(b, sizeof b)) return std::nullopt;
  // The version nibble becomes 4 and the low bits stay random: 0xab turns into 0x4b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return std::string(out, 36);
}

}  // namespace lq::sys

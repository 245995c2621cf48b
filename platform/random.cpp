#include "platform/random.hpp"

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

}  // namespace lq::sys

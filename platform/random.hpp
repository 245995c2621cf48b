#pragma once
// Bytes from the system's random source, for names and IDs nobody may guess or collide
// with. One file per platform (random_linux.cpp, random_macos.cpp).
#include <cstddef>

namespace lq::sys {

// Fills buf completely, or returns false when the system has no random source to give.
bool randomBytes(unsigned char* buf, std::size_t n);

}  // namespace lq::sys

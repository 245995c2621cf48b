#pragma once
// Bytes from the system's random source, for names and IDs nobody may guess or collide
// with. One file per platform (random_linux.cpp, random_macos.cpp).
#include <cstddef>
#include <cstdint>

namespace lq::sys {

// Fills buf completely, or returns false when the system has no random source to give.
bool randomBytes(unsigned char* buf, std::size_t n);
// A number for a fresh file or folder name; the standard library's random device
// stands in when the system source fails.
std::uint64_t randomNumber();

}  // namespace lq::sys

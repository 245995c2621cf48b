#pragma once
// Bytes from the system's random source, for names and IDs nobody may guess or collide
// with. One file per platform (random_linux.cpp, random_macos.cpp).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace lq::sys {

// Fills buf completely, or returns false when the system has no random source to give.
bool randomBytes(unsigned char* buf, std::size_t n);
// A number for a fresh file or folder name; the standard library's random device
// stands in when the system source fails.
std::uint64_t randomNumber();

// A random version-4 UUID in lower case ("1b4e28ba-2fa1-4d2b-a3c6-…"); none without a
// random source, since any other one could collide or be guessed.
std::optional<std::string> newUUID();

}  // namespace lq::sys

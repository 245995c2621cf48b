#pragma once
// Unpredictable bytes from the system, for identifiers and fresh file names.
#include <cstddef>
#include <cstdint>

namespace lq::rnd {

// Fills buf completely or returns false.
bool bytes(unsigned char* buf, std::size_t n);
// A number for a name that must not be guessed or collide; falls back on the
// standard library's random device when the system source fails.
std::uint64_t number();

}  // namespace lq::rnd

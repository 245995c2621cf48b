#pragma once
#include <string>
#include <string_view>

namespace lq::utf8 {

// True when s is well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool valid(std::string_view s);
// s with each byte of every invalid sequence replaced by U+FFFD, one per byte.
std::string sanitize(std::string_view s);

}  // namespace lq::utf8

#pragma once
#include <string>
#include <string_view>

namespace lq::utf8 {

// True when s is well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool valid(std::string_view s);
// s with each byte of every invalid sequence replaced by U+FFFD, one per byte.
std::string sanitize(std::string_view s);

// A file name as text that can go out and come back byte for byte: each byte of an
// invalid sequence becomes U+F780..U+F7FF (U+F700 + the byte), and each real character
// of that range is written as its own three bytes so escaped, so the form is never
// ambiguous. Valid UTF-8 without such characters is left as it is. Only bytes 0x80..0xFF
// are ever written escaped, so decoding can yield no NUL, slash or other ASCII byte.
std::string encodePath(std::string_view s);
// The bytes encodePath was given; text without escapes is returned as it is.
std::string decodePath(std::string_view s);

}  // namespace lq::utf8

#pragma once
// The one Range header form media players send ("bytes=first-last", open-ended or a
// suffix), resolved against a file's size into the part to send and how to answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lq::http {

struct RangeReply {
  enum Kind { Whole, Partial, Unsatisfiable };
  Kind kind = Whole;
  std::int64_t first = 0;   // first byte to send
  std::int64_t length = 0;  // bytes to send; 0 when unsatisfiable
};

// No header, another unit, several ranges or a malformed one: the whole file (a server
// may ignore a Range it does not serve). A range that starts at or past the end, or an
// empty suffix, is unsatisfiable; a last position past the end is cut to the end.
RangeReply resolveRange(std::optional<std::string_view> header, std::int64_t size);

// The Content-Range value of a partial or unsatisfiable reply: "bytes 0-99/1000",
// "bytes */1000". Empty for a whole reply.
std::string contentRange(const RangeReply& r, std::int64_t size);

}  // namespace lq::http

/*
 * Runs a table of Range header values and file sizes through resolveRange and passes each answer
 * on to contentRange, so the chosen bytes and the text describing them are checked together. The
 * rows cover three outcomes: part of the file, a range that meets no byte, and a header ignored in
 * favour of the whole file. Every row checks all the fields, including the zeros expected when
 * nothing can be served.
 */
#include <gtest/gtest.h>

#include "platform/byte_range.hpp"

using lq::http::contentRange;
using lq::http::RangeReply;
using lq::http::resolveRange;

namespace {

struct Case {
  const char* header;  // nullptr: no Range header
  std::int64_t size;
  RangeReply::Kind kind;
  std::int64_t first;
  // A count, not an end offset: 10-5000 of 1000 bytes is clipped to 10-999, so 999 - 10 + 1 = 990.
  std::int64_t length;
  // Empty for a whole reply; an unsatisfiable one carries only the size.
  const char* contentRange;
};

}  // namespace

TEST(ByteRange, ResolvesAgainstTheFileSize) {
  const Case cases[] = {
      {nullptr, 1000, RangeReply::Whole, 0, 1000, ""},
      // What WebKit's media loader sends: open-ended at start and after a seek, bounded
      // for its first sniff.
      {"bytes=0-", 1000, RangeReply::Partial, 0, 1000, "bytes 0-999/1000"},
      {"bytes=600-", 1000, RangeReply::Partial, 600, 400, "bytes 600-999/1000"},
      {"bytes=0-99", 1000, RangeReply::Partial, 0, 100, "bytes 0-99/1000"},
      {"bytes=999-999", 1000, RangeReply::Partial, 999, 1, "bytes 999-999/1000"},
      {"bytes=10-5000", 1000, RangeReply::Partial, 10, 990, "bytes 10-999/1000"},
      {"bytes=-100", 1000, RangeReply::Partial, 900, 100, "bytes 900-999/1000"},
      {"bytes=-5000", 1000, RangeReply::Partial, 0, 1000, "bytes 0-999/1000"},
      {"Bytes = 5 - 9 ", 1000, RangeReply::Partial, 5, 5, "bytes 5-9/1000"},
      // Past the end, an empty suffix, anything on an empty file.
      {"bytes=1000-", 1000, RangeReply::Unsatisfiable, 0, 0, "bytes */1000"},
      {"bytes=99999999999999999999999-", 1000, RangeReply::Unsatisfiable, 0, 0, "bytes */1000"},
      {"bytes=-0", 1000, RangeReply::Unsatisfiable, 0, 0, "bytes */1000"},
      {"bytes=0-", 0, RangeReply::Unsatisfiable, 0, 0, "bytes */0"},
      // Ignored: the whole file, as if no header had come.
      {"bytes=5-1", 1000, RangeReply::Whole, 0, 1000, ""},
      {"bytes=0-1,5-6", 1000, RangeReply::Whole, 0, 1000, ""},
      {"items=0-1", 1000, RangeReply::Whole, 0, 1000, ""},
      {"bytes=a-b", 1000, RangeReply::Whole, 0, 1000, ""},
      {"bytes=-", 1000, RangeReply::Whole, 0, 1000, ""},
      {"bytes=+1-2", 1000, RangeReply::Whole, 0, 1000, ""},
      {"bytes 0-1", 1000, RangeReply::Whole, 0, 1000, ""},
      {"", 1000, RangeReply::Whole, 0, 1000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header ? c.header : "(none)");
    // Keeps an absent header (nullopt) apart from a present but empty one, which has its own row.
    auto h = c.header ? std::optional<std::string_view>(c.header) : std::nullopt;
    RangeReply r = resolveRange(h, c.size);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.first, c.first);
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(contentRange(r, c.size), c.contentRange);
  }
}

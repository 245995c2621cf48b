/*
 * Feeds Content-Range headers to continuesAt(), which decides whether a partial answer can be
 * appended to the bytes already kept. It yields the file's full size when the range fits and
 * nullopt when it does not.
 */
#include <gtest/gtest.h>

#include "core/models/content_range.hpp"

using lq::models::detail::continuesAt;

TEST(ContinuesAt, TakesOnlyARangeThatRunsOnFromTheKeptBytesToTheEnd) {
  struct Case {
    const char* header;
    // The full size the caller expects, 0 when it has none. It stands in when the header gives "*"
    // as the total.
    std::int64_t expected;
    std::optional<std::int64_t> total;
  } cases[] = {
      {" bytes 100-999/1000", 0, 1000},
      {"bytes 100-999/1000\r\n", 1000, 1000},
      {"bytes 100-999/*", 1000, 1000},
      {"bytes 100-499/*", 1000, std::nullopt},  // stops short of the end
      {"bytes 100-999/*", 0, std::nullopt},     // nothing says where the end is
      {"bytes 100-499/1000", 1000, std::nullopt},
      {"bytes 0-999/1000", 1000, std::nullopt},  // from the start, not from the kept bytes
      {"bytes 100-99/1000", 1000, std::nullopt},
      {"bytes 100-999/1000x", 1000, std::nullopt},
      {"bytes -100-999/1000", 1000, std::nullopt},
      {"bytes 100-999/-1000", 1000, std::nullopt},
      {"bytes 100-999/+1000", 1000, std::nullopt},
      {"bytes */1000", 1000, std::nullopt},
      {"items 100-999/1000", 1000, std::nullopt},
      // A total far outside 64 bits, negative and positive.
      {"bytes 100-999/-0555555555555555555555555555555555555555555555555555555555555555", 1000, std::nullopt},
      {"bytes 100-999/99999999999999999999999", 1000, std::nullopt},
      {"bytes 100-9223372036854775806/9223372036854775807", 0, 9223372036854775807},
      {"", 1000, std::nullopt},
  };
  // Every row has 100 kept bytes, so a fitting range starts at 100 and its last byte is the total
  // less one. The row at the top of the 64-bit range checks that this comparison does not
  // overflow.
  for (const auto& c : cases) EXPECT_EQ(continuesAt(std::string_view(c.header), 100, c.expected), c.total) << c.header;
  EXPECT_EQ(continuesAt(std::nullopt, 100, 1000), std::nullopt);
}

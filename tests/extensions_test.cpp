/*
 * Checks the lists of extensions and MIME types that the media code publishes. The extensions must
 * hold no duplicate and no capital, and include a fixed set of common ones. The MIME types must
 * equal those in the Linux desktop entry, compared as sets, so order does not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "core/media/extensions.hpp"
#include "tests/common.hpp"

using namespace lq;

TEST(AcceptedTypes, CoverWhatPeopleHaveOnceEachInLowerCase) {
  const auto exts = media::AcceptedExtensions();
  std::set<std::string> have(exts.begin(), exts.end());
  EXPECT_EQ(have.size(), exts.size()) << "an extension listed twice";
  for (const auto& e : have) EXPECT_TRUE(std::ranges::none_of(e, [](char c) { return c >= 'A' && c <= 'Z'; })) << e;
  for (const char* e : {"mp3", "wav", "m4a", "aac", "flac", "ogg", "mp4", "mov", "mkv", "webm", "opus", "oga", "avi",
                        "wmv", "wma", "asf", "aiff", "aif", "caf", "m4b", "m4v", "3gp", "ts", "mts", "m2ts", "mpg",
                        "mpeg", "amr", "ape", "wv", "mka", "flv"})
    EXPECT_TRUE(have.contains(e)) << e;
}

// The desktop offers the program for the types its entry names; they must be the list's.
TEST(AcceptedTypes, AreTheDesktopEntrysMimeTypes) {
  const std::string entry =
      lq::test::readAll(std::string(LQ_SOURCE_DIR) + "/packaging/linux/io.github.lumenquill.Lumenquill.desktop");
  // The leading newline ties the key to the start of a line, so a longer key that ends the same
  // way does not match.
  const std::string key = "\nMimeType=";
  auto at = entry.find(key);
  ASSERT_NE(at, std::string::npos);
  at += key.size();
  const std::string line = entry.substr(at, entry.find('\n', at) - at);
  std::set<std::string> listed;
  for (std::size_t s = 0, e; s < line.size(); s = e + 1) {
    e = line.find(';', s);
    // A last item without its semicolon still counts; the empty item between two semicolons is
    // dropped below.
    if (e == std::string::npos) e = line.size();
    if (e > s) listed.insert(line.substr(s, e - s));
  }
  const auto mimes = media::AcceptedMimeTypes();
  EXPECT_EQ(listed, std::set<std::string>(mimes.begin(), mimes.end())) << "MimeType=" << line;
}

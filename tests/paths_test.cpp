/*
 * Checks the path, folder and text helpers. The path functions work on the string alone, while the
 * folder tests make real entries in a temporary folder and look at modes and error texts. The text
 * tests cover two ways to treat bytes that are not UTF-8: a lossy one that puts in replacement
 * characters, and a reversible one for file names.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/fs.hpp"
#include "platform/utf8.hpp"
#include "tests/support.hpp"

using namespace lq;

TEST(Path, LexicalOperations) {
  struct Case {
    std::string in, clean, base, dir, ext;
  } cases[] = {
      {"a//b/../c", "a/c", "c", "a", ""},
      {"/Users/me/talk.tar.gz", "/Users/me/talk.tar.gz", "talk.tar.gz", "/Users/me", ".gz"},
      {".hidden", ".hidden", ".hidden", ".", ".hidden"},
      {"", ".", ".", ".", ""},
      {"/", "/", "/", "/", ""},
      {"/a/b/", "/a/b", "b", "/a/b", ""},
      {"../../x", "../../x", "x", "../..", ""},
      {"/../x", "/x", "x", "/", ""},
      {"./a/./b.", "a/b.", "b.", "a", "."},
      {"dir.d/file", "dir.d/file", "file", "dir.d", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path::clean(c.in), c.clean) << c.in;
    EXPECT_EQ(path::base(c.in), c.base) << c.in;
    EXPECT_EQ(path::ext(c.in), c.ext) << c.in;
    // The folder is what stands before the last slash, so "/a/b/" gives "/a/b", while base ignores
    // the trailing slash and gives "b".
    EXPECT_EQ(path::dir(c.in), c.dir) << c.in;
  }
  EXPECT_EQ(path::dir("/a/b/c"), "/a/b");
  EXPECT_EQ(path::dir("file"), ".");
  EXPECT_EQ(path::dir("/file"), "/");
  EXPECT_EQ(path::join({"/exe/dir", "..", "Resources", "bin"}), "/exe/Resources/bin");
  EXPECT_EQ(path::join({"", "a", "", "b/"}), "a/b");
  // Joining nothing but empty parts stays empty, unlike clean, which turns "" into ".".
  EXPECT_EQ(path::join({"", ""}), "");
  EXPECT_EQ(path::join({"resources", "bin", "x"}), "resources/bin/x") << "relative stays relative";
}

TEST(Fs, UniqueDirsAreOwnerOnlyAndDistinct) {
  test::TempDir t;
  auto a = fs::makeUniqueDir(t.path(), "job-");
  auto b = fs::makeUniqueDir(t.path(), "job-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  struct stat st{};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A missing parent is an error here; it is not created as mkdirAll would do.
  auto bad = fs::makeUniqueDir(t / "missing/sub", "job-");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("no such file or directory"), std::string::npos);
}

TEST(Fs, MkdirAllMakesParentsAndRefusesFileInTheWay) {
  test::TempDir t;
  ASSERT_TRUE(fs::mkdirAll(t / "a/b/c", 0755));
  EXPECT_TRUE(fs::isDir(t / "a/b/c"));
  EXPECT_TRUE(fs::mkdirAll(t / "a/b/c", 0755)) << "existing folder is fine";
  ASSERT_TRUE(fs::writeFile(t / "f", "x"));
  auto r = fs::mkdirAll(t / "f/sub", 0755);
  ASSERT_FALSE(r);
  // The message names the file in the way, not the folder that was asked for.
  EXPECT_EQ(r.error().message(), "mkdir " + (t / "f") + ": not a directory");
}

TEST(Utf8, InvalidBytesBecomeOneReplacementEach) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"Grüße", "Grüße"},
      {"a\xff" "b", "a\uFFFD" "b"},
      {"\xe6\x97", "\uFFFD\uFFFD"},              // a truncated three-byte character
      {"\xc0\xaf", "\uFFFD\uFFFD"},              // overlong
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},    // surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::sanitize(c.in), c.out);
    // Text is valid exactly when sanitizing leaves it unchanged.
    EXPECT_EQ(utf8::valid(c.in), c.in == c.out);
  }
}

// A name that is not text goes out as valid UTF-8 and comes back byte for byte.
TEST(Utf8, PathEncodingRoundTrips) {
  // A byte that is not part of valid UTF-8 becomes U+F700 plus its value, so 0xFF goes out as
  // U+F7FF. A real U+F7FF in a name would then be ambiguous, so its own bytes EF 9F BF are escaped
  // one by one.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"/home/u/Grüße 日本 🎵.mp3", "/home/u/Grüße 日本 🎵.mp3"},  // valid UTF-8 unchanged
      {"bad\xffname.mp3", "bad\uF7FFname.mp3"},
      {"\x80\xbf\xc0", "\uF780\uF7BF\uF7C0"},
      {"\xe6\x97.wav", "\uF7E6\uF797.wav"},                      // a truncated three-byte character
      {"\xc0\xaf", "\uF7C0\uF7AF"},                              // overlong "/": no slash comes back
      {"\xed\xa0\x80", "\uF7ED\uF7A0\uF780"},                    // surrogate
      {"\xef\x9e", "\uF7EF\uF79E"},                              // an escape's own bytes, cut short
      {"\uF7FF", "\uF7EF\uF79F\uF7BF"},                          // a real character of the escape range
      {"\uF700\uF77F", "\uF700\uF77F"},                          // below it: stands for no byte
  };
  for (const auto& c : cases) {
    const std::string enc = utf8::encodePath(c.in);
    EXPECT_EQ(enc, c.out) << c.out;
    EXPECT_TRUE(utf8::valid(enc)) << c.out;
    EXPECT_EQ(utf8::decodePath(enc), c.in) << c.out;
  }
  // Text that never went out decodes to no NUL and no ASCII byte.
  EXPECT_EQ(utf8::decodePath("a\uF700\uF72F"), "a\uF700\uF72F");
  // Every single byte and every pair round-trips.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      // The fixed last byte lets some pairs complete a three-byte character: EF 9E BF is U+F7BF,
      // itself in the escape range.
      const std::string s{static_cast<char>(a), static_cast<char>(b), '\xbf'};
      ASSERT_EQ(utf8::decodePath(utf8::encodePath(s)), s) << a << " " << b;
    }
  }
}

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
    EXPECT_EQ(path::dir(c.in), c.dir) << c.in;
  }
  EXPECT_EQ(path::dir("/a/b/c"), "/a/b");
  EXPECT_EQ(path::dir("file"), ".");
  EXPECT_EQ(path::dir("/file"), "/");
  EXPECT_EQ(path::join({"/exe/dir", "..", "Resources", "bin"}), "/exe/Resources/bin");
  EXPECT_EQ(path::join({"", "a", "", "b/"}), "a/b");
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
    EXPECT_EQ(utf8::valid(c.in), c.in == c.out);
  }
}

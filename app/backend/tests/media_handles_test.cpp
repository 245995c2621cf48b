/*
 * Checks that handles are given out just for offered paths and that resolving one leads back to
 * its path. Asking again for the same path, in sequence or from several threads, must yield the
 * same handle.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/backend/media_handles.hpp"

using lq::backend::MediaHandles;
using testing::MatchesRegex;

TEST(MediaHandles, OnlyOfferedPathsGetAHandleAndOnlyHandlesResolve) {
  MediaHandles h;
  // The empty path is offered on purpose: the loop below still expects a handle for it to be
  // refused.
  h.offer({"/music/a b.mp3", "/music/c.m4a", ""});

  auto a = h.handleFor("/music/a b.mp3");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_THAT(*a, MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_EQ(h.handleFor("/music/a b.mp3").value(), *a);
  EXPECT_EQ(h.resolve(*a), "/music/a b.mp3");
  auto c = h.handleFor("/music/c.m4a");
  ASSERT_TRUE(c);
  EXPECT_NE(*c, *a);

  for (const char* p : {"/etc/passwd", "/music/../etc/passwd", "/music/a b.mp3/", "", "/music"}) {
    SCOPED_TRACE(p);
    auto r = h.handleFor(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), std::string("not a file of the list: \"") + p + "\"");
  }
  // Made-up handles, the path itself, a handle with something around it.
  for (std::string bad : {std::string("00000000-0000-4000-8000-000000000000"), std::string("/music/a b.mp3"),
                          std::string(""), *a + "/", "/" + *a, a->substr(0, 35)}) {
    // Matching must be exact: the last case is the real handle cut from 36 characters to 35.
    SCOPED_TRACE(bad);
    EXPECT_EQ(h.resolve(bad), std::nullopt);
  }
}

TEST(MediaHandles, OneHandlePerPathUnderConcurrentAsks) {
  MediaHandles h;
  h.offer({"/x.wav"});
  // Sized up front so that each thread writes its own element without a lock; the joins come
  // before the reads.
  std::vector<std::string> got(8);
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) ts.emplace_back([&, i] { got[i] = h.handleFor("/x.wav").value(); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 1u);
  EXPECT_EQ(h.resolve(got[0]), "/x.wav");
}

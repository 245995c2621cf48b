/*
 * Runs a folder watch on real temporary folders and checks how many calls its callback makes. Each
 * test hands the watch a callback that raises a counter, changes the folder, then waits with a
 * time limit for the counter to reach a total. Where an extra call would be wrong, the test also
 * pauses and reads the counter again. The counter is declared before the watch, so it outlives the
 * callback that refers to it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "platform/folder_watch.hpp"
#include "platform/fs.hpp"
#include "tests/common.hpp"

namespace lq {
namespace {

using namespace std::chrono_literals;
using lq::test::TempDir;

// Counts calls and lets a test wait for the next one.
struct Calls {
  std::mutex mu;
  std::condition_variable cv;
  int n = 0;
  void hit() {
    std::lock_guard lock(mu);
    ++n;
    cv.notify_all();
  }
  // The target is a running total, so hits that came before the wait count too. False means the
  // limit ran out first.
  bool waitFor(int want, std::chrono::milliseconds limit = 3s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return n >= want; });
  }
  int count() {
    std::lock_guard lock(mu);
    return n;
  }
};

FolderWatch::Options notPart() {
  FolderWatch::Options o;
  o.settle = 50ms;
  o.relevant = [](std::string_view name) { return !name.ends_with(".part"); };
  return o;
}

TEST(FolderWatch, EachKindOfChangeMakesOneCall) {
  TempDir dir;
  ASSERT_TRUE(fs::writeFile(dir / "gone.bin", "x"));
  ASSERT_TRUE(fs::writeFile(dir / "elsewhere.bin", "x"));
  Calls calls;
  // Both files above exist before the watch starts, so their creation is not among the counted
  // changes.
  auto w = FolderWatch::start(dir.path(), [&] { calls.hit(); }, notPart());
  ASSERT_TRUE(w) << w.error().message();
  struct Case {
    const char* name;
    std::function<void()> act;
  } cases[] = {
      // Created, written in pieces and closed: a burst that settles into one call.
      {"placed", [&] { ASSERT_TRUE(fs::writeFile(dir / "placed.bin", std::string(1 << 20, 'm'))); }},
      {"removed", [&] { ASSERT_EQ(::unlink((dir / "gone.bin").c_str()), 0); }},
      {"renamed in", [&] { ASSERT_EQ(std::rename((dir / "a.part").c_str(), (dir / "a.bin").c_str()), 0); }},
  };
  // It is also the source of the later rename, which does count because a.bin passes the filter.
  ASSERT_TRUE(fs::writeFile(dir / "a.part", "x"));  // irrelevant by name: no call
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(calls.count(), 0);
  int want = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    ASSERT_TRUE(calls.waitFor(++want));
    // The wait accepts any total from want upwards, so only this pause and the exact comparison
    // catch a burst reported twice.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(calls.count(), want);
  }
}

TEST(FolderWatch, AFolderThatComesLaterIsWatchedFromThen) {
  TempDir root;
  const std::string dir = root / "models";
  Calls calls;
  auto w = FolderWatch::start(dir, [&] { calls.hit(); }, notPart());
  ASSERT_TRUE(w) << w.error().message();
  ASSERT_TRUE(fs::mkdirAll(dir, 0755));
  ASSERT_TRUE(calls.waitFor(1));
  ASSERT_TRUE(fs::writeFile(dir + "/m.bin", "x"));
  ASSERT_TRUE(calls.waitFor(2));
  // Removed and made again: still watched.
  fs::removeAll(dir);
  ASSERT_TRUE(calls.waitFor(3));
  ASSERT_TRUE(fs::mkdirAll(dir, 0755));
  ASSERT_TRUE(fs::writeFile(dir + "/n.bin", "x"));  // may come with the folder's return
  ASSERT_TRUE(calls.waitFor(4));
  std::this_thread::sleep_for(200ms);
  // The folder's return and n.bin may give one call or two, so the next total is measured from
  // here.
  const int before = calls.count();
  ASSERT_TRUE(fs::writeFile(dir + "/o.bin", "x"));
  ASSERT_TRUE(calls.waitFor(before + 1));
}

TEST(FolderWatch, NoCallAfterTheWatchIsGone) {
  TempDir dir;
  Calls calls;
  auto w = FolderWatch::start(dir.path(), [&] { calls.hit(); }, notPart());
  ASSERT_TRUE(w);
  ASSERT_TRUE(fs::writeFile(dir / "m.bin", "x"));
  w->reset();  // while the change may still be settling
  // Read after the reset: a call made before it is allowed, a later one is not.
  int after = calls.count();
  ASSERT_TRUE(fs::writeFile(dir / "n.bin", "x"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(calls.count(), after);
}

}  // namespace
}  // namespace lq

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "app/backend/leftovers.hpp"
#include "app/backend/tests/support.hpp"
#include "platform/fs.hpp"

namespace lq::backend::test {
namespace {

void touch(const std::string& p) { std::ofstream(p) << "x"; }

// A claim lives as long as its process: a child that claims and dies (as kill -9 would
// end it) leaves a file nobody holds.
TEST(OwnerLock, IsHeldWhileItsProcessLivesAndFreeOnceItDies) {
  TempDir dir;
  const std::string p = dir.path() + "/a.lock";
  {
    auto mine = OwnerLock::claim(p);
    ASSERT_TRUE(mine);
    EXPECT_TRUE(OwnerLock::held(p));
    EXPECT_FALSE(OwnerLock::claim(p));  // a second claim, even from this process
  }
  EXPECT_FALSE(fs::exists(p));  // released and removed

  pid_t child = fork();
  if (child == 0) {
    auto c = OwnerLock::claim(p);
    _exit(c ? 0 : 1);  // no destructor runs: the file stays, the flock goes
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::exists(p));
  EXPECT_FALSE(OwnerLock::held(p));
  EXPECT_TRUE(OwnerLock::claim(p));
}

// A dead run's temporary folders go; with another instance alive they all stay, since
// any of them may be its.
TEST(Leftovers, TemporaryFoldersGoUnlessAnotherInstanceLives) {
  TempDir tmp;
  auto mine = claimInstance(tmp.path());
  ASSERT_TRUE(mine);
  (void)fs::mkdirAll(tmp.path() + "/lumenquill-job1-123/sub", 0700);
  touch(tmp.path() + "/lumenquill-job1-123/sub/audio.wav");
  (void)fs::mkdirAll(tmp.path() + "/other-program", 0700);
  touch(tmp.path() + "/lumenquill-instance-1.lock");  // a dead instance's

  auto live = OwnerLock::claim(tmp.path() + "/lumenquill-instance-2.lock");
  ASSERT_TRUE(live);
  removeLeftoverTempFolders(tmp.path());
  EXPECT_TRUE(fs::exists(tmp.path() + "/lumenquill-job1-123/sub/audio.wav"));
  EXPECT_FALSE(fs::exists(tmp.path() + "/lumenquill-instance-1.lock"));

  live = std::move(mine);  // instance 2 ends
  removeLeftoverTempFolders(tmp.path());
  EXPECT_FALSE(fs::exists(tmp.path() + "/lumenquill-job1-123"));
  EXPECT_TRUE(fs::exists(tmp.path() + "/other-program"));
  EXPECT_TRUE(fs::exists(live->path()));
}

// A ".part" is removed only when nothing can use it: nobody downloads it and its model
// is installed. One without its model waits to be resumed.
TEST(Leftovers, PartFilesGoOnlyWhenUnclaimedAndTheirModelIsInstalled) {
  TempDir models;
  const std::string d = models.path();
  touch(d + "/ggml-a.bin.part");
  touch(d + "/ggml-b.bin");
  touch(d + "/ggml-b.bin.part");
  touch(d + "/ggml-c.bin");
  touch(d + "/ggml-c.bin.part");
  touch(d + "/ggml-d.bin.part.lock");  // a dead download's claim
  auto downloading = claimPart(d, "ggml-c.bin");
  ASSERT_TRUE(downloading);

  removeLeftoverParts(d);
  EXPECT_TRUE(fs::exists(d + "/ggml-a.bin.part"));
  EXPECT_FALSE(fs::exists(d + "/ggml-b.bin.part"));
  EXPECT_TRUE(fs::exists(d + "/ggml-b.bin"));
  EXPECT_TRUE(fs::exists(d + "/ggml-c.bin.part"));
  EXPECT_FALSE(fs::exists(d + "/ggml-d.bin.part.lock"));

  auto second = claimPart(d, "ggml-c.bin");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "another running Lumenquill is downloading ggml-c.bin into " + d);
}

}  // namespace
}  // namespace lq::backend::test

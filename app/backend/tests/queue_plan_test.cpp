/*
 * Runs PlanQueue over a table of machines and queues, with 300 MB needed for each file throughout.
 * A case gives the expected threads of each file, so the length of that list is the number of
 * files run at once, and the name of the limit that decided it.
 */
#include <gtest/gtest.h>

#include "app/backend/queue_plan.hpp"

namespace lq::backend {
namespace {

constexpr std::uint64_t MB = 1ull << 20;
constexpr std::uint64_t GB = 1ull << 30;

// With 16 threads, 16 / 3 gives five files, and the one thread left over goes to the first. With
// 1162 MB, the 512 MB reserve leaves 650 MB, room for two files, so a setting of three is cut to
// two.
TEST(PlanQueue, FilesAtOnceAndTheirThreads) {
  struct Case {
    const char* name;
    int threads;
    std::uint64_t memory;
    int waiting;
    int filesAtOnce;
    std::vector<std::int64_t> want;
    const char* limit;
  } cases[] = {
      {"automatic: three threads a file or more", 8, 16 * GB, 10, 0, {4, 4}, "processors"},
      {"automatic: the odd threads go round", 16, 16 * GB, 10, 0, {4, 3, 3, 3, 3}, "processors"},
      {"one file waiting gets every thread", 8, 16 * GB, 1, 0, {8}, "files"},
      {"nothing waiting still plans one", 8, 16 * GB, 0, 0, {8}, "files"},
      // 300 MB a file beside a 512 MB reserve: 1 GB holds one.
      {"memory for one refuses a second", 8, 1 * GB, 10, 0, {8}, "memory"},
      {"memory unreadable: one at a time", 8, 0, 10, 0, {8}, "memory"},
      {"a chosen number beyond the rule's", 8, 16 * GB, 10, 3, {3, 3, 2}, "setting"},
      {"a chosen number above the files waiting", 8, 16 * GB, 2, 3, {4, 4}, "files"},
      {"a chosen one", 8, 16 * GB, 10, 1, {8}, "setting"},
      {"a chosen number above the threads: one each", 2, 16 * GB, 10, 4, {1, 1, 1, 1}, "setting"},
      {"memory still bounds a chosen number", 8, 512 * MB + 650 * MB, 10, 3, {4, 4}, "memory"},
      {"no idle processor counts as one", 0, 16 * GB, 10, 0, {1}, "processors"},
  };
  for (const auto& c : cases) {
    const QueuePlan got = PlanQueue({.threads = c.threads, .availableMemory = c.memory}, 300 * MB, c.waiting,
                                    c.filesAtOnce);
    EXPECT_EQ(got.Threads, c.want) << c.name;
    EXPECT_EQ(got.Limit, c.limit) << c.name;
  }
}

}  // namespace
}  // namespace lq::backend

/*
 * Checks how idle processors and available memory become a number of processes and threads, and
 * the memory figures around that choice: the need of a model, the shares held by live
 * reservations, and the kernel's MemAvailable line. The planning rows bring their own machine, so
 * their answers do not depend on where the tests run. The last check of all reads the real system.
 */
#include <gtest/gtest.h>

#include "core/engine/capacity.hpp"

namespace lq::engine::capacity {
namespace {

constexpr std::uint64_t MB = 1ull << 20;
constexpr std::uint64_t GB = 1ull << 30;

TEST(Capacity, ProcessesAndThreads) {
  struct Case {
    const char* what;
    Machine m;
    std::uint64_t perProcess;
    // An upper bound: with 8 wanted, 15 threads in shares of at least 3 allow five processes,
    // while 5 threads allow only one.
    int wanted;
    // threads is the share of each process and extra the remainder: 7 threads over two processes
    // are 3 each and 1 extra.
    int processes, threads, extra;
  } cases[] = {
      {"idle 15 cores, plenty of memory", {15, 64 * GB}, 750 * MB, 8, 5, 3, 0},
      {"7 free: two processes, not one of 7", {7, 64 * GB}, 750 * MB, 8, 2, 3, 1},
      {"5 free stay one process, never one of 2 threads", {5, 64 * GB}, 750 * MB, 8, 1, 5, 0},
      {"6 free make two of 3", {6, 64 * GB}, 750 * MB, 8, 2, 3, 0},
      {"fewer pieces than the cores allow", {15, 64 * GB}, 750 * MB, 2, 2, 7, 1},
      {"one piece", {15, 64 * GB}, 750 * MB, 1, 1, 15, 0},
      {"nothing wanted still runs one", {8, 64 * GB}, 750 * MB, 0, 1, 8, 0},
      {"no idle processor: one thread", {0, 64 * GB}, 750 * MB, 8, 1, 1, 0},
      // 4 GB available, 512 MB kept: 3.5 GB hold two of 1.7 GB, not five.
      {"memory holds two of five", {15, 4 * GB}, 1700 * MB, 8, 2, 7, 1},
      {"memory refuses a second", {15, 3 * GB}, 1700 * MB, 8, 1, 15, 0},
      // 40 GB: a tenth (4 GB) kept, so 36 GB hold three of 12 GB, not five.
      {"the reserve grows with the memory", {15, 40 * GB}, 12 * GB, 8, 3, 5, 0},
      {"the only process runs even when it does not fit", {15, 1 * GB}, 4 * GB, 8, 1, 15, 0},
      {"the reserve is at least 512 MB", {15, 2 * GB}, 770 * MB, 8, 1, 15, 0},
      {"nothing known of memory: one", {15, 0}, 750 * MB, 8, 1, 15, 0},
  };
  for (const auto& c : cases) {
    const Plan p = Choose(c.m, c.perProcess, c.wanted);
    EXPECT_EQ(p.processes, c.processes) << c.what;
    EXPECT_EQ(p.threads, c.threads) << c.what;
    EXPECT_EQ(p.extra, c.extra) << c.what;
    int sum = 0;
    for (int i = 0; i < p.processes; ++i) sum += p.threadsOf(i);
    // With no idle processor the plan still has one thread, hence the max.
    EXPECT_EQ(sum, std::max(1, c.m.threads)) << c.what << ": every thread handed out once";
  }
}

TEST(Capacity, ProcessMemoryFromTheShapesFactor) {
  // The given size times the shape's factor: 100 MB at 2.35 is 235 MB.
  EXPECT_EQ(ProcessMemory("tiny", 100 * MB), 235 * MB);
  EXPECT_EQ(ProcessMemory("large-turbo", 1000 * MB), 1160 * MB);
  // Not measured (a quantised large model): the largest factor, never the smallest.
  EXPECT_DOUBLE_EQ(MemoryFactor("large-v3-q5_0"), 2.35);
  EXPECT_DOUBLE_EQ(MemoryFactor(""), 2.35);
}

TEST(Capacity, ReservedMemoryIsNotCountedTwice) {
  // The total is shared, so the checks are relative to what was reserved before.
  const std::uint64_t before = Reserved();
  {
    Reservation a(3 * GB);
    Reservation b(1 * GB);
    EXPECT_EQ(Reserved(), before + 4 * GB);
    EXPECT_EQ(Unreserved(before + 10 * GB), 6 * GB);
    // 2 GB less 4 GB reserved must stop at zero; unsigned subtraction would wrap to a huge figure.
    EXPECT_EQ(Unreserved(before + 2 * GB), 0u);
    Reservation moved = std::move(a);
    EXPECT_EQ(Reserved(), before + 4 * GB) << "moved, not added";
    // The 3 GB share goes and 2 GB comes, which with b's 1 GB makes 3 GB.
    moved = Reservation(2 * GB);
    EXPECT_EQ(Reserved(), before + 3 * GB) << "the old share released on assignment";
  }
  // Also shows that the moved-from a gives nothing back a second time.
  EXPECT_EQ(Reserved(), before);
}

TEST(Capacity, MemAvailable) {
  EXPECT_EQ(ParseMemAvailable("MemTotal:       65842084 kB\nMemFree:  100 kB\nMemAvailable:   48000000 kB\n"),
            48000000ull * 1024);
  EXPECT_EQ(ParseMemAvailable("MemAvailable: 12 kB"), 12u * 1024);  // no final newline
  EXPECT_EQ(ParseMemAvailable("MemTotal: 100 kB\nMemFree: 50 kB\n"), std::nullopt);  // kernels before 3.14
  EXPECT_EQ(ParseMemAvailable("MemAvailable: lots\n"), std::nullopt);
  EXPECT_EQ(ParseMemAvailable("MemAvailable: 12 MB\n"), std::nullopt);
  EXPECT_EQ(ParseMemAvailable("XMemAvailable: 12 kB\n"), std::nullopt);
  EXPECT_GT(AvailableMemory().value_or(0), 0u);
}

}  // namespace
}  // namespace lq::engine::capacity

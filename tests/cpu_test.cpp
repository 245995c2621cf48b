#include <gtest/gtest.h>

#include <fstream>

#include "platform/cpu.hpp"
#include "platform/fs.hpp"
#include "tests/support.hpp"

namespace lq::cpu {
namespace {

TEST(Cpu, ParseStat) {
  const auto t = parseStat(
      "cpu  900 0 100 5000 10 0 0 0 0 0\n"
      "cpu0 100 5 20 800 3 1 2 4 50 0\n"
      "cpu12 7 0 0 93\n"        // an old kernel's four fields
      "cpu3 1 2\n"              // too short: skipped
      "cpuX 1 2 3 4\n"          // not a processor line
      "intr 123 4 5\n"
      "cpu7 0 0 0 0 0 0 0 0");  // no final newline
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t.at(0).idle, 803u);                                     // idle + iowait
  EXPECT_EQ(t.at(0).total, 100u + 5 + 20 + 800 + 3 + 1 + 2 + 4);     // guest is already in user
  EXPECT_EQ(t.at(12).idle, 93u);
  EXPECT_EQ(t.at(12).total, 100u);
  EXPECT_EQ(t.at(7).total, 0u);
  EXPECT_TRUE(parseStat("").empty());
}

TEST(Cpu, IdleBetweenSamples) {
  const std::map<int, Ticks> a{{0, {100, 200}}, {1, {100, 200}}, {2, {50, 100}}, {3, {10, 10}}};
  const std::map<int, Ticks> b{{0, {200, 300}},   // idle throughout
                               {1, {100, 300}},   // busy throughout
                               {2, {75, 150}},    // half
                               {3, {10, 10}}};    // no ticks: counts as idle
  EXPECT_DOUBLE_EQ(idleBetween(a, b, {0}), 1.0);
  EXPECT_DOUBLE_EQ(idleBetween(a, b, {1}), 0.0);
  EXPECT_DOUBLE_EQ(idleBetween(a, b, {0, 1, 2}), 1.5);
  EXPECT_DOUBLE_EQ(idleBetween(a, b, {3, 9}), 2.0);  // 9: in neither sample
  EXPECT_DOUBLE_EQ(idleBetween(a, b, {}), 0.0);
}

TEST(Cpu, ThreadsRule) {
  struct Case {
    int cores;
    double idle;
    int want;
  } cases[] = {
      {15, 15.0, 15},  // idle machine: every core
      {15, 14.6, 15},  // background noise does not cost a core
      {15, 8.1, 8},    // 7 of 15 busy: only the idle ones
      {8, 16.0, 8},    // SMT: idle siblings do not add cores
      {15, 0.2, 1},    // fully busy: still one thread
      {4, -1.0, 1},
      {1, 1.0, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(threadsFor(c.cores, c.idle), c.want) << c.cores << " cores, " << c.idle;
}

TEST(Cpu, TheJobsOwnToolsCountAsIdle) {
  using std::chrono::milliseconds;
  struct Case {
    double idle;
    milliseconds own, elapsed;
    double want;
  } cases[] = {
      {12.9, milliseconds(230), milliseconds(120), 12.9 + 230.0 / 120},  // probe and conversion ran throughout
      {14.5, milliseconds(2000), milliseconds(100), 15.0},               // never more than the processors
      {8.0, milliseconds(0), milliseconds(100), 8.0},                    // others' load stays
      {3.0, milliseconds(50), milliseconds(0), 3.0},                     // no window
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(idleWithoutOwn(c.idle, c.own, c.elapsed, 15), c.want) << c.idle;
  // The rounding that follows still gives an idle machine every core.
  EXPECT_EQ(threadsFor(15, idleWithoutOwn(12.9, milliseconds(230), milliseconds(120), 15)), 15);
}

TEST(Cpu, PhysicalCoresFromSiblings) {
  test::TempDir root;
  auto topo = [&](int cpu, const std::string& siblings) {
    const std::string d = root / ("devices/system/cpu/cpu" + std::to_string(cpu) + "/topology");
    ASSERT_TRUE(fs::mkdirAll(d, 0755));
    std::ofstream(d + "/thread_siblings_list") << siblings << "\n";
  };
  // Two cores with two threads each, one core without SMT.
  topo(0, "0,2");
  topo(2, "0,2");
  topo(1, "1,3");
  topo(3, "1,3");
  topo(4, "4");
  EXPECT_EQ(physicalCores({0, 1, 2, 3, 4}, root.path()), 3);
  EXPECT_EQ(physicalCores({0, 2}, root.path()), 1);  // affinity to one core's two threads
  EXPECT_EQ(physicalCores({0, 1, 9}, root.path()), 3);  // 9 has no topology: its own core
  EXPECT_EQ(physicalCores({}, root.path()), 0);
}

TEST(Cpu, JobThreadsOnThisMachine) {
  const int n = IdleSample::begin().threads({}, std::chrono::milliseconds(20));
  EXPECT_GE(n, 1);
  EXPECT_LE(n, static_cast<int>(allowedCpus().size()));
}

}  // namespace
}  // namespace lq::cpu

/*
 * Estimates how many threads can run without sharing a processor with other programs, from the
 * growth of the /proc/stat counters between two readings. IdleSample::begin() takes the first
 * reading along with the allowed processors, their physical cores and this process's own processor
 * time. threads() takes the second, turns the difference into idle processors, adds back what the
 * job itself used and limits the result by the core count. Missing data counts as idle rather than
 * failing.
 */
#include "platform/cpu.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

namespace lq::cpu {

namespace {

// A file that cannot be opened gives the same empty string as an empty file. Callers rely on this:
// parseStat then returns an empty map, and physicalCores counts the processor as a core of its
// own.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::map<int, Ticks> parseStat(std::string_view text) {
  std::map<int, Ticks> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // "cpu" alone is the sum over all processors.
    if (line.size() < 4 || !line.starts_with("cpu") || line[3] < '0' || line[3] > '9') continue;
    int cpu = 0;
    const char* p = line.data() + 3;
    const char* end = line.data() + line.size();
    auto r = std::from_chars(p, end, cpu);
    if (r.ec != std::errc{}) continue;
    p = r.ptr;
    // user nice system idle iowait irq softirq steal; guest time is already in user.
    std::uint64_t f[8] = {};
    int n = 0;
    for (; n < 8; ++n) {
      while (p < end && *p == ' ') ++p;
      r = std::from_chars(p, end, f[n]);
      if (r.ec != std::errc{}) break;
      p = r.ptr;
    }
    // The idle count is the fourth field, so a shorter line is useless. Later fields may be absent
    // and stay 0.
    if (n < 4) continue;
    Ticks t;
    // With "cpu0 100 0 50 800 50 0 0 0", idle is 850 and total is 1000.
    t.idle = f[3] + f[4];
    for (int i = 0; i < n; ++i) t.total += f[i];
    out[cpu] = t;
  }
  return out;
}

double idleBetween(const std::map<int, Ticks>& before, const std::map<int, Ticks>& after,
                   const std::vector<int>& cpus) {
  double idle = 0;
  for (int c : cpus) {
    const auto a = before.find(c);
    const auto b = after.find(c);
    // The counters are unsigned, so this test must come before the subtraction: it prevents a
    // wrap-around and a division by zero.
    if (a == before.end() || b == after.end() || b->second.total <= a->second.total) {
      idle += 1;
      continue;
    }
    const double total = static_cast<double>(b->second.total - a->second.total);
    // The idle sum can step backwards even while the total grows, and then counts as no idle time.
    // Normally, 50 idle ticks out of 200 add 0.25.
    const double id = b->second.idle >= a->second.idle ? static_cast<double>(b->second.idle - a->second.idle) : 0;
    idle += std::min(1.0, id / total);
  }
  return idle;
}

int physicalCores(const std::vector<int>& cpus, const std::string& sysRoot) {
  // Grouped by sibling list rather than core_id: some hypervisors number every
  // virtual processor's core 0.
  std::set<std::string> cores;
  int loose = 0;
  for (int c : cpus) {
    std::string siblings =
        slurp(sysRoot + "/devices/system/cpu/cpu" + std::to_string(c) + "/topology/thread_siblings_list");
    while (!siblings.empty() && (siblings.back() == '\n' || siblings.back() == ' ')) siblings.pop_back();
    if (siblings.empty())
      ++loose;
    else
      cores.insert(std::move(siblings));
  }
  // Four processors with the lists "0,2", "1,3", "0,2" and "1,3" make two cores.
  return static_cast<int>(cores.size()) + loose;
}

int threadsFor(int physicalCores, double idleCpus) {
  // Rounds halves up, so 2.5 idle processors on four cores give 3 threads.
  const int idle = static_cast<int>(std::lround(std::max(0.0, idleCpus)));
  return std::max(1, std::min(physicalCores, idle));
}

std::vector<int> allowedCpus() {
  std::vector<int> cpus;
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
#endif
  // Also reached when the affinity call fails. sysconf may return -1, so at least processor 0 is
  // listed and the result is never empty.
  if (cpus.empty()) {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    for (long c = 0; c < std::max(1L, n); ++c) cpus.push_back(static_cast<int>(c));
  }
  return cpus;
}

double idleWithoutOwn(double idleCpus, std::chrono::microseconds own, std::chrono::microseconds elapsed,
                      std::size_t cpus) {
  double idle = idleCpus;
  // 300 ms of own time within 200 ms is 1.5 processors: 2 idle become 3.5, before the cap at the
  // number of processors.
  if (elapsed.count() > 0 && own.count() > 0) idle += static_cast<double>(own.count()) / elapsed.count();
  return std::min(idle, static_cast<double>(cpus));
}

std::chrono::microseconds processorTime(const rusage& ru) {
  auto us = [](const timeval& t) { return std::int64_t{t.tv_sec} * 1'000'000 + t.tv_usec; };
  return std::chrono::microseconds(us(ru.ru_utime) + us(ru.ru_stime));
}

namespace {
std::chrono::microseconds selfCpu() {
  rusage ru{};
  return ::getrusage(RUSAGE_SELF, &ru) == 0 ? processorTime(ru) : std::chrono::microseconds{};
}
}  // namespace

IdleSample IdleSample::begin() {
  IdleSample s;
  s.selfBefore_ = selfCpu();
  s.cpus_ = allowedCpus();
  s.cores_ = physicalCores(s.cpus_);
  // Taken after the topology has been read and right before the counters, so that the start time
  // matches the first reading.
  s.start_ = std::chrono::steady_clock::now();
  s.before_ = parseStat(slurp("/proc/stat"));
  return s;
}

int IdleSample::threads(std::chrono::microseconds own, std::chrono::milliseconds window,
                        std::chrono::milliseconds maxAge) const {
  using std::chrono::steady_clock;
  if (before_.empty()) return threadsFor(cores_, static_cast<double>(cpus_.size()));
  // The old own time is dropped because it was used before the new window began.
  if (steady_clock::now() - start_ > maxAge) return begin().threads({}, window, maxAge);
  std::this_thread::sleep_until(start_ + window);
  const auto after = parseStat(slurp("/proc/stat"));
  // Measured rather than taken from window, since the preparation may have lasted longer.
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(steady_clock::now() - start_);
  // This process's own share too: starting the tools and reading their output.
  own += selfCpu() - selfBefore_;
  return threadsFor(cores_, idleWithoutOwn(idleBetween(before_, after, cpus_), own, elapsed, cpus_.size()));
}

}  // namespace lq::cpu

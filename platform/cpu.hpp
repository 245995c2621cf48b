#pragma once
// How many threads a CPU-bound job should use right now. The recogniser waits for
// its slowest thread at every step, so a thread on a processor another program
// keeps busy stalls all the others: count only processors that are idle.
#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lq::cpu {

struct Ticks {
  std::uint64_t idle = 0;   // idle + iowait
  std::uint64_t total = 0;  // every field up to steal
};

// Per-processor counters of /proc/stat, keyed by processor number.
std::map<int, Ticks> parseStat(std::string_view text);

// Idle processors among cpus between two samples, as a fraction of processors
// (2.5 = two and a half processors' worth of idle time). A processor missing
// from either sample, or with no ticks in between, counts as idle.
double idleBetween(const std::map<int, Ticks>& before, const std::map<int, Ticks>& after,
                   const std::vector<int>& cpus);

// Physical cores among cpus, from the topology under sysRoot (normally /sys):
// SMT siblings share one thread_siblings_list. A processor without topology
// counts as a core of its own.
int physicalCores(const std::vector<int>& cpus, const std::string& sysRoot = "/sys");

// min(physical cores, idle processors rounded), at least 1.
int threadsFor(int physicalCores, double idleCpus);

// Processors this process may run on.
std::vector<int> allowedCpus();

// Idle processors once this job's own processes are counted back: they used own
// processor time during a window of elapsed and are gone when the job's main work
// starts. At most cpus.
double idleWithoutOwn(double idleCpus, std::chrono::microseconds own, std::chrono::microseconds elapsed,
                      std::size_t cpus);

// A sample that spans a job's preparation (probe, conversion) instead of adding a
// wait of its own: the processor time of the preparation's tools is counted back
// as idle, so only other programs' load is seen.
class IdleSample {
 public:
  static IdleSample begin();
  // Threads for a job that starts now; own: processor time of the job's processes
  // since begin(). The window is at least `window` (the rest is waited for). A
  // preparation longer than maxAge no longer tells how busy the machine is now, so
  // a fresh window is taken. Where the counters cannot be read, every allowed
  // processor counts as idle.
  int threads(std::chrono::microseconds own, std::chrono::milliseconds window = std::chrono::milliseconds(100),
              std::chrono::milliseconds maxAge = std::chrono::seconds(1)) const;

 private:
  std::vector<int> cpus_;
  int cores_ = 1;
  std::map<int, Ticks> before_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::microseconds selfBefore_{0};
};

// User plus system time of a getrusage or wait4 answer.
std::chrono::microseconds processorTime(const rusage& ru);

}  // namespace lq::cpu

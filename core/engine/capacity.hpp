#pragma once
// How many recognitions to run side by side and how many threads each gets: one rule
// for a long file's pieces and for several files at once.
//
// Threads scale poorly in the recogniser (4 threads give about 0.7 of 7 threads'
// speed), so two processes of 4 finish more audio per second than one of 8; each
// process holds its own copy of the model, so memory bounds how many may run.
#include <cstdint>
#include <optional>
#include <string_view>

namespace lq::engine::capacity {

// The fewest threads a process is given when there are processors enough for several; fewer,
// larger processes waste threads, more, smaller ones repeat the model's load and memory
// and leave one- or two-thread processes behind. On 15 processors (small shape, 10 min)
// five processes of 3 finished in 52-55 s where four of about 4 took 57-64 s and ten of
// 1-2 took 67 s.
inline constexpr int kThreadsPerProcess = 3;

// Peak resident memory of one recognition ÷ its model file's size, as measured for the
// catalogue's shapes; a name not measured gets the largest factor seen.
double MemoryFactor(std::string_view modelName);
// The memory one recognition with this model is expected to hold at its peak.
std::uint64_t ProcessMemory(std::string_view modelName, std::uint64_t modelFileBytes);

// What the machine has to give right now.
struct Machine {
  // Threads the idle processors allow in all (cpu::IdleSample::threads, cpu::threadsFor).
  int threads = 1;
  // What can be taken without swapping (MemAvailable).
  std::uint64_t availableMemory = 0;
};

struct Plan {
  int processes = 1;
  int threads = 1;  // each; the first `extra` processes get one more
  int extra = 0;
  int threadsOf(int i) const { return threads + (i < extra ? 1 : 0); }
};

// Memory left aside for everything else (the window, the page, the file cache the
// tools read through): a tenth of what is available, at least this much.
inline constexpr std::uint64_t kMemoryReserve = 512ull << 20;

// Processes and threads for up to `wanted` recognitions (pieces of a file, files
// waiting) of processMemory bytes each. One process always runs: refusing the only
// one would turn a slow job into a failed one. Every further process must fit in the
// available memory beside the others, and every process gets at least one thread of
// the machine's threads, divided as evenly as they go.
Plan Choose(const Machine& m, std::uint64_t processMemory, int wanted);

// Memory promised to recognitions this program has started and not yet ended: the
// kernel's MemAvailable shows a model only once it is loaded, so two jobs planned at
// once would each count the other's share as free. Counted twice once loaded, which
// errs towards fewer processes, never towards swapping.
class Reservation {
 public:
  Reservation() = default;
  explicit Reservation(std::uint64_t bytes);
  Reservation(Reservation&& o) noexcept : bytes_(o.bytes_) { o.bytes_ = 0; }
  Reservation& operator=(Reservation&& o) noexcept;
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation();
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::uint64_t bytes_ = 0;
};
// The sum of the reservations alive now.
std::uint64_t Reserved();
// What a new plan may count on: available less what is reserved.
std::uint64_t Unreserved(std::uint64_t available);

// MemAvailable of /proc/meminfo's text, in bytes; none when it is missing.
std::optional<std::uint64_t> ParseMemAvailable(std::string_view meminfo);
// MemAvailable now; none where it cannot be read.
std::optional<std::uint64_t> AvailableMemory();

}  // namespace lq::engine::capacity

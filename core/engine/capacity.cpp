/*
 * Works out how many recognition processes fit on the machine and how its threads are split among
 * them. A model's file size times a measured factor gives one process's peak memory, which Choose
 * weighs against the threads and the available memory. One atomic total, changed only as
 * Reservation objects come and go, lets Unreserved take what is already promised off a figure such
 * as AvailableMemory returns.
 */
#include "core/engine/capacity.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>


namespace lq::engine::capacity {

namespace {
struct Measured {
  std::string_view model;
  double factor;
};
// The tool's peak RSS ÷ the model file, warm page cache, on the shapes' real sizes.
constexpr Measured kMeasured[] = {
    {"tiny", 2.35}, {"base", 2.00}, {"small", 1.61}, {"medium", 1.41}, {"large-turbo", 1.16}, {"large-v3", 1.32},
};
constexpr double kLargestFactor = 2.35;
}  // namespace

double MemoryFactor(std::string_view modelName) {
  for (const auto& m : kMeasured)
    if (m.model == modelName) return m.factor;
  return kLargestFactor;
}

std::uint64_t ProcessMemory(std::string_view modelName, std::uint64_t modelFileBytes) {
  return static_cast<std::uint64_t>(MemoryFactor(modelName) * static_cast<double>(modelFileBytes));
}

Plan Choose(const Machine& m, std::uint64_t processMemory, int wanted) {
  const int threads = std::max(1, m.threads);
  // Never a process of fewer threads than that: 7 threads make two (4 + 3), 5 stay one.
  int n = std::max(1, threads / kThreadsPerProcess);
  n = std::min(n, std::max(1, wanted));
  // The fixed minimum decides below 5 GiB available; at 20 GiB the tenth does, leaving 2 GiB
  // aside.
  const std::uint64_t reserve = std::max(kMemoryReserve, m.availableMemory / 10);
  const std::uint64_t room = m.availableMemory > reserve ? m.availableMemory - reserve : 0;
  if (processMemory > 0) {
    const std::uint64_t fit = room / processMemory;
    // Compared in 64 bits and narrowed only when smaller than n, so a huge quotient cannot
    // overflow the int. A fit of 0 still gives one process.
    if (fit < static_cast<std::uint64_t>(n)) n = static_cast<int>(std::max<std::uint64_t>(1, fit));
  }
  // When memory cuts 15 threads to 4 processes this gives 3 each and 3 extra, so 4 + 4 + 4 + 3.
  return Plan{n, threads / n, threads % n};
}

namespace {
std::atomic<std::uint64_t> reserved{0};
}  // namespace

Reservation::Reservation(std::uint64_t bytes) : bytes_(bytes) { reserved += bytes; }
Reservation& Reservation::operator=(Reservation&& o) noexcept {
  if (this != &o) {
    reserved -= bytes_;
    // The other's share changes owner without touching the total; zeroing it there keeps its
    // destructor from subtracting the same bytes again.
    bytes_ = o.bytes_;
    o.bytes_ = 0;
  }
  return *this;
}
Reservation::~Reservation() { reserved -= bytes_; }
std::uint64_t Reserved() { return reserved.load(); }
std::uint64_t Unreserved(std::uint64_t available) {
  const std::uint64_t r = Reserved();
  return available > r ? available - r : 0;
}

std::optional<std::uint64_t> ParseMemAvailable(std::string_view text) {
  constexpr std::string_view key = "MemAvailable:";
  for (std::size_t at = 0; at < text.size();) {
    const auto nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    at = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    std::uint64_t kb = 0;
    const auto r = std::from_chars(line.data(), line.data() + line.size(), kb);
    // No digits after the key, or a number beyond 64 bits, ends here.
    if (r.ec != std::errc{}) return std::nullopt;
    std::string_view unit(r.ptr, line.data() + line.size() - r.ptr);
    while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
    // The kernel has always said kB; anything else is not a number to trust.
    if (unit != "kB") return std::nullopt;
    return kb * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> AvailableMemory() {
  std::ifstream in("/proc/meminfo");
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return ParseMemAvailable(s.str());
}

}  // namespace lq::engine::capacity

/*
 * Picks the device names, GPU backend and thread count out of log lines fed one at a time, a later
 * match replacing an earlier one, and words them as one phrase on request.
 */
#include "core/engine/whispercpp/ranon.hpp"

#include <re2/re2.h>

namespace lq::engine::whispercpp {

namespace {

// "ggml_vulkan: 0 = NAME (DRIVER) | uma: ..."; the name itself may hold parentheses.
const RE2 kVulkanDevice(R"(^ggml_vulkan: (\d+) = (.+) \([^()]*\) \| uma: )");
const RE2 kGpuBackend(R"(^whisper_backend_init_gpu: using (\S+) backend\s*$)");
const RE2 kThreads(R"(^system_info: n_threads = (\d+) /)");
const RE2 kVulkanIndex(R"(^Vulkan(\d+)$)");

}  // namespace

void RanOn::feed(std::string_view line) {
  const re2::StringPiece in(line.data(), line.size());
  std::string a, b;
  if (RE2::PartialMatch(in, kVulkanDevice, &a, &b))
    vulkanNames_[a] = b;
  else if (RE2::PartialMatch(in, kGpuBackend, &a))
    gpuBackend_ = a;
  else if (RE2::PartialMatch(in, kThreads, &a))
    threads_ = a;
}

std::string RanOn::describe() const {
  // A GPU backend wins even when a thread count was also read.
  if (!gpuBackend_.empty()) {
    std::string index;
    // "Vulkan0" yields "0", the key feed stored the name under; an unlisted index or another
    // backend falls through to the raw backend name.
    if (RE2::FullMatch(gpuBackend_, kVulkanIndex, &index))
      if (auto it = vulkanNames_.find(index); it != vulkanNames_.end()) return "GPU: " + it->second;
    return "GPU: " + gpuBackend_;
  }
  if (!threads_.empty()) return "CPU, " + threads_ + (threads_ == "1" ? " thread" : " threads");
  return {};
}

}  // namespace lq::engine::whispercpp

#pragma once
// What ran a recognition job, as the tool itself reports it on its log.
#include <map>
#include <string>
#include <string_view>

namespace lq::engine::whispercpp {

class RanOn {
 public:
  // One line of the tool's standard error.
  void feed(std::string_view line);
  // "GPU: <device name>" or "CPU, <n> threads"; empty when the tool said neither.
  std::string describe() const;

 private:
  std::map<std::string, std::string> vulkanNames_;  // device index -> name
  std::string gpuBackend_;                          // e.g. "Vulkan0"
  std::string threads_;
};

}  // namespace lq::engine::whispercpp

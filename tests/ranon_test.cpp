/*
 * Checks how the log lines of a whisper process become one short phrase saying whether it ran on
 * the CPU or a GPU. Each case feeds its lines one by one to a fresh object and asks for the
 * description at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/whispercpp/ranon.hpp"

namespace lq::engine::whispercpp {
namespace {

// Of "12 / 15" the first number is the one reported.
const std::string kCpuInfo =
    "system_info: n_threads = 12 / 15 | WHISPER : COREML = 0 | OPENVINO = 0 | CPU : SSE3 = 1 | AVX2 = 1 | ";

// Lines as the tool prints them (trimmed to what matters).
TEST(RanOn, FromTheToolsOwnLines) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    // A GPU in use wins even when the CPU line comes after it. Its name is looked up by the number
    // in "Vulkan1" and loses just the last parentheses, so "(LLVM 15.0.6, 256 bits)" stays.
    // Without a device line the backend's own name is given. Speech that quotes a log line must
    // not count.
    std::string want;
  } cases[] = {
      {"cpu build", {"whisper_backend_init_gpu: device 0: CPU (type: 0)", "whisper_backend_init_gpu: no GPU found", kCpuInfo},
       "CPU, 12 threads"},
      {"vulkan build, no device",
       {"ggml_vulkan: No devices found.", "whisper_backend_init_gpu: no GPU found", kCpuInfo}, "CPU, 12 threads"},
      {"one thread", {"system_info: n_threads = 1 / 4 | WHISPER : COREML = 0"}, "CPU, 1 thread"},
      {"vulkan device, name with parentheses",
       {"ggml_vulkan: Found 1 Vulkan devices:",
        "ggml_vulkan: 0 = llvmpipe (LLVM 15.0.6, 256 bits) (llvmpipe) | uma: 0 | fp16: 1 | bf16: 0 | warp size: 8",
        "whisper_backend_init_gpu: found GPU device 0: Vulkan0 (type: 1, cnt: 0)",
        "whisper_backend_init_gpu: using Vulkan0 backend", kCpuInfo},
       "GPU: llvmpipe (LLVM 15.0.6, 256 bits)"},
      {"second of two devices",
       {"ggml_vulkan: 0 = Intel(R) UHD Graphics 770 (ADL-S GT1) (Intel open-source Mesa driver) | uma: 1 | fp16: 1",
        "ggml_vulkan: 1 = AMD Radeon RX 7600 (RADV NAVI33) (radv) | uma: 0 | fp16: 1",
        "whisper_backend_init_gpu: using Vulkan1 backend"},
       "GPU: AMD Radeon RX 7600 (RADV NAVI33)"},
      {"gpu without a device line", {"whisper_backend_init_gpu: using MTL0 backend", kCpuInfo}, "GPU: MTL0"},
      {"transcript lines only", {"[00:00:00.000 --> 00:00:02.000]   system_info: n_threads = 3 /"}, ""},
      {"nothing", {}, ""},
  };
  for (const auto& c : cases) {
    RanOn r;
    for (const auto& l : c.lines) r.feed(l);
    EXPECT_EQ(r.describe(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace lq::engine::whispercpp

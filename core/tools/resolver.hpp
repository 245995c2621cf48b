#pragma once
// Finds the two tools, the model folder and model files. Stateless: every answer is
// worked out afresh, so a tool or model added while the program runs is found next time.
#include <optional>
#include <string>

#include "platform/error.hpp"

namespace lq::tools {

// Written by the set-up beside the tool (scripts/build-vad-model.sh).
inline constexpr const char* kVadModelFile = "ggml-silero-vad.bin";

class Resolver {
 public:
  Resolver() = default;
  // Searches beside the given folder instead of the running executable's; for tests.
  explicit Resolver(std::string executableDir) : exeDirOverride_(std::move(executableDir)) {}

  Result<std::string> FFmpegPath() const;
  Result<std::string> WhisperPath() const;
  Result<std::string> ModelCacheDir() const;
  Result<std::string> ModelPath(const std::string& name) const;
  // The voice-activity model, installed beside the recognition tool.
  Result<std::string> VadModelPath() const;

  std::string resourcesBinDir() const;
  std::string bundledModelsDir() const;
  static std::string platformDir();

 private:
  Result<std::string> toolPath(const char* envName, const char* file) const;
  std::optional<std::string> executableDir() const;
  std::optional<std::string> exeDirOverride_;
};

}  // namespace lq::tools

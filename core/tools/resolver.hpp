#pragma once
// Finds the two tools, the model folder and model files. Stateless: every answer is
// worked out afresh, so a tool or model added while the program runs is found next time.
#include <string>

#include "platform/error.hpp"

namespace lq::tools {

class Resolver {
 public:
  Result<std::string> FFmpegPath() const;
  Result<std::string> WhisperPath() const;
  Result<std::string> ModelCacheDir() const;
  Result<std::string> ModelPath(const std::string& name) const;

  std::string resourcesBinDir() const;
  std::string bundledModelsDir() const;
  static std::string platformDir();

 private:
  Result<std::string> toolPath(const char* envName, const char* file) const;
};

}  // namespace lq::tools

#pragma once
// How models and their downloads are named on disk; the one spelling of these names.
#include <optional>
#include <string>
#include <string_view>

namespace lq::models {

inline constexpr std::string_view kFilePrefix = "ggml-", kFileSuffix = ".bin";
// What a download writes into until the file is verified and renamed into place.
inline constexpr std::string_view kPartSuffix = ".part";

// "ggml-<name>.bin": the file a model is stored under.
inline std::string fileName(std::string_view name) {
  return std::string(kFilePrefix).append(name).append(kFileSuffix);
}
// The model a file of the model folder holds; none for any other file.
inline std::optional<std::string> nameOfFile(std::string_view file) {
  if (file.size() < kFilePrefix.size() + kFileSuffix.size() || !file.starts_with(kFilePrefix) ||
      !file.ends_with(kFileSuffix))
    return std::nullopt;
  return std::string(file.substr(kFilePrefix.size(), file.size() - kFilePrefix.size() - kFileSuffix.size()));
}
// "<file>.part".
inline std::string partFile(std::string_view file) { return std::string(file).append(kPartSuffix); }

}  // namespace lq::models

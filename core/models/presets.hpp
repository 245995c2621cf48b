#pragma once
// The quality presets and the model each stands for. The table is presets.json, read by
// the page too, so the window and the command line can never name different models.
#include <optional>
#include <string>
#include <vector>

namespace lq::models {

struct Preset {
  std::string Id;     // "fast", "balanced", "accurate"
  std::string Model;  // a catalogue name
  // "quick": greedy decoding; "thorough": the tool's beam search.
  std::string Decoding;
};

// In the file's order.
const std::vector<Preset>& Presets();
std::optional<std::string> PresetModel(const std::string& id);
std::optional<Preset> FindPreset(const std::string& id);
// The preset a new user starts with.
inline constexpr const char* kDefaultPreset = "balanced";

}  // namespace lq::models

/*
 * Parses the embedded JSON table on the first call to Presets() and answers every lookup from that
 * one list, matching ids exactly.
 */
#include "core/models/presets.hpp"

#include <nlohmann/json.hpp>

namespace lq::models {

namespace detail {
extern const char* const kPresetsJson;  // presets.json, embedded by the build
}

const std::vector<Preset>& Presets() {
  static const std::vector<Preset> presets = [] {
    std::vector<Preset> out;
    // A preset without "id" or "model" makes at() throw, while a missing "decoding" becomes
    // "thorough".
    for (const auto& p : nlohmann::json::parse(detail::kPresetsJson))
      out.push_back({p.at("id").get<std::string>(), p.at("model").get<std::string>(),
                     p.value("decoding", std::string("thorough"))});
    return out;
  }();
  return presets;
}

std::optional<Preset> FindPreset(const std::string& id) {
  for (const auto& p : Presets()) {
    if (p.Id == id) return p;
  }
  return std::nullopt;
}

std::optional<std::string> PresetModel(const std::string& id) {
  if (auto p = FindPreset(id)) return p->Model;
  return std::nullopt;
}

}  // namespace lq::models

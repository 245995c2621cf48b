// The tool's own JSON shape with the transcript's segments, so programs that read the
// tool's files read this one too.
#include <nlohmann/json.hpp>

#include "core/export/internal.hpp"
#include "platform/utf8.hpp"

namespace lq::exports {

using nlohmann::json;

namespace {
json segmentJson(const output::Segment& s) {
  return json{{"timestamps", {{"from", clock(s.StartMs, ',')}, {"to", clock(s.EndMs, ',')}}},
              {"offsets", {{"from", s.StartMs}, {"to", s.EndMs}}},
              {"text", utf8::sanitize(s.Text)}};
}
}  // namespace

Result<std::string> renderJson(const Transcript& t) {
  json doc = json::object();
  json old = json::array();
  if (!t.ToolJSON.empty()) {
    json parsed = json::parse(utf8::sanitize(t.ToolJSON), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
      doc = std::move(parsed);
      if (auto it = doc.find("transcription"); it != doc.end() && it->is_array()) old = std::move(*it);
    }
  }
  json segs = json::array();
  for (std::size_t i = 0; i < t.Segments.size(); ++i) {
    json seg = segmentJson(t.Segments[i]);
    // A segment left as the tool wrote it keeps what else the tool said of it (its tokens).
    if (i < old.size() && old[i].is_object()) {
      const json& was = old[i];
      if (was.value("text", json()) == seg["text"] && was.value("offsets", json()) == seg["offsets"]) seg = was;
    }
    segs.push_back(std::move(seg));
  }
  doc["transcription"] = std::move(segs);
  return doc.dump(2) + "\n";
}

}  // namespace lq::exports

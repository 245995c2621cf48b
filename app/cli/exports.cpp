/*
 * Reads the --format list and, once a file is transcribed, produces the files it asks for.
 * parseFormats turns names into formats; writeExports reuses files the engine run already wrote,
 * renders the rest in memory and places them together in one step. Its two passes over the formats
 * must skip the same ones, because the second matches names to formats by position.
 */
#include "app/cli/exports.hpp"

#include <algorithm>

#include "core/output/place.hpp"
#include "platform/fs.hpp"

namespace lq::cli {

std::string formatNames() {
  std::string s;
  for (const auto& f : exports::Formats()) s += (s.empty() ? "" : ", ") + std::string(f.name);
  return s;
}

Status parseFormats(const std::string& list, std::vector<exports::Format>& into) {
  if (list.empty()) return fail("--format needs one or more of " + formatNames());
  // With "srt,vtt" the first round cuts "srt" and moves from to 4; the second finds no comma, so
  // min gives 7, cuts "vtt" and moves from to 8, which ends the loop. The <= gives "srt," one more
  // round, where the empty name is refused.
  for (std::size_t from = 0; from <= list.size();) {
    const std::size_t comma = std::min(list.find(',', from), list.size());
    const std::string name = list.substr(from, comma - from);
    from = comma + 1;
    if (name.empty()) return fail("--format has an empty name in \"" + list + "\"");
    auto f = exports::FormatByName(name);
    if (!f) return fail("unknown format \"" + name + "\" (one of " + formatNames() + ")");
    if (std::find(into.begin(), into.end(), *f) == into.end()) into.push_back(*f);
  }
  return {};
}

namespace {

// The file the run itself wrote in format f, if any.
const std::string* runsOwn(const engine::Result& run, exports::Format f) {
  const std::string* p = f == exports::Format::Text   ? &run.TextPath
                         : f == exports::Format::Json ? &run.JsonPath
                         : f == exports::Format::Srt  ? &run.SrtPath
                         : f == exports::Format::Vtt  ? &run.VttPath
                                                      : nullptr;
  // An empty path means the run did not write that file.
  return p && !p->empty() ? p : nullptr;
}

// Formats sharing an extension (plain and timed text) tell their files apart by name:
// the first in the list keeps the bare extension.
std::string suffix(exports::Format f) {
  const auto& info = exports::Info(f);
  for (const auto& other : exports::Formats()) {
    // The first entry with the same extension decides: if a and b share ".x", a gets ".x" and b
    // gets ".b.x".
    if (other.ext != info.ext) continue;
    if (other.format == f) return std::string(info.ext);
    return "." + std::string(info.name) + std::string(info.ext);
  }
  return std::string(info.ext);
}

}  // namespace

Result<std::vector<std::string>> writeExports(const std::string& inputPath, const engine::Result& run,
                                              const std::vector<exports::Format>& formats, std::int64_t maxLineChars) {
  // Without the tool's segments the exports would be empty beside a transcript with text.
  if (run.Segments.empty() && run.Text.find_first_not_of(" \t\r\n") != std::string::npos)
    return fail("the transcript's timed segments could not be read, so it cannot be written in other formats");
  exports::Transcript t{path::base(inputPath), run.Segments, ""};
  // An unreadable file leaves ToolJSON empty and does not stop the export.
  if (!run.JsonPath.empty()) t.ToolJSON = fs::readFile(run.JsonPath).value_or("");
  std::vector<std::string> exts, data;
  for (auto f : formats) {
    // Skipped here and in the last loop alike, which keeps exts and data in step with next.
    if (runsOwn(run, f)) continue;
    data.push_back(LQ_TRY(exports::Render(f, t, {.MaxLineChars = maxLineChars})));
    exts.push_back(suffix(f));
  }
  std::string base;
  if (!exts.empty()) {
    // Cuts the extension off the transcript's path, so the exports share its name.
    const std::string runBase = run.TextPath.substr(0, run.TextPath.size() - path::ext(run.TextPath).size());
    // The base that comes back may be a numbered one, so the paths below are built from it and not
    // from runBase.
    base = LQ_TRY(output::PlaceNewFiles(runBase, exts, data));
  }
  std::vector<std::string> paths;
  std::size_t next = 0;
  for (auto f : formats) {
    if (const std::string* own = runsOwn(run, f))
      paths.push_back(*own);
    else
      paths.push_back(base + exts[next++]);
  }
  return paths;
}

}  // namespace lq::cli

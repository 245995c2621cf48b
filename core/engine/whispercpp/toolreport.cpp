#include "core/engine/whispercpp/toolreport.hpp"

#include <re2/re2.h>

#include "core/output/output.hpp"
#include "platform/fs.hpp"

namespace lq::engine::whispercpp {

namespace {

const RE2 kSegment(R"(^\[\d+:\d\d:\d\d\.\d+ --> (\d+):(\d\d):(\d\d)\.(\d+)\](  (.*))?)");
// The tool's own failure lines (whisper.cpp 1.9.1, examples/cli): argument, language
// and input errors, an output file it could not open, audio it could not read or
// process. Log lines of loaded back-ends that merely failed to load a variant are
// not among them.
const RE2 kFailure(
    R"(^(?:error: .*|.*: failed to open '.*' for writing|.*: failed to (?:read audio data|ffmpeg decode|process audio)\b.*|whisper_lang_id: unknown language .*)$)");

// Less room than this left means the disk ran full while the tool wrote.
constexpr std::int64_t kFullBelow = 64 * 1024;

}  // namespace

std::optional<SegmentLine> parseSegmentLine(std::string_view line) {
  re2::StringPiece sp(line.data(), line.size());
  std::string h, m, s, ms, blanksAndText, text;
  if (!RE2::PartialMatch(sp, kSegment, &h, &m, &s, &ms, &blanksAndText, &text)) return std::nullopt;
  SegmentLine seg;
  if (ms.size() == 3) {
    double hours = 0;
    for (char c : h) hours = hours * 10 + (c - '0');
    seg.endMs = ((hours * 60 + std::stod(m)) * 60 + std::stod(s)) * 1000 + std::stod(ms);
  }
  if (!blanksAndText.empty()) seg.text = std::move(text);
  return seg;
}

void ToolReport::feed(std::string_view line) {
  vad_.feed(line);
  if (auto seg = parseSegmentLine(line); seg && seg->text) {
    segments_.push_back(std::move(*seg->text));
  } else if (failure_.empty() && RE2::FullMatch(re2::StringPiece(line.data(), line.size()), kFailure)) {
    failure_ = std::string(line);
  }
}

Status verifyTranscripts(const std::string& tmpBase, const std::string& finalBase,
                         const std::vector<std::string>& exts, const std::vector<std::string>& segments) {
  auto failed = [&](const std::string& ext, const char* what) {
    std::string msg = "whisper failed: " + finalBase + ext + " " + what;
    if (auto room = fs::freeSpace(path::dir(tmpBase)); room && *room < kFullBelow)
      msg += ": no space left on device in " + path::dir(tmpBase);
    return fail(msg);
  };
  std::string last;
  for (auto it = segments.rbegin(); it != segments.rend() && last.empty(); ++it) last = *it;
  for (const auto& ext : exts) {
    auto data = fs::readFile(tmpBase + ext);
    if (!data) return failed(ext, "was not written");
    const std::string& d = *data;
    bool whole = true;
    if (ext == ".txt") {
      std::size_t at = 0;
      for (const auto& s : segments) {
        if (s.empty()) continue;
        at = d.find(s, at);
        if (at == std::string::npos) {
          whole = false;
          break;
        }
        at += s.size();
      }
    } else if (ext == ".srt" || ext == ".vtt") {
      whole = d.ends_with(last + "\n\n") || (last.empty() && (ext == ".srt" || d.starts_with("WEBVTT")));
    } else if (ext == ".json") {
      whole = !output::JSONCutShort(d);
    }
    if (!whole) return failed(ext, "is incomplete");
  }
  return {};
}

}  // namespace lq::engine::whispercpp

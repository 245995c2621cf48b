#include "core/engine/whispercpp/toolreport.hpp"

#include <re2/re2.h>

#include "core/output/output.hpp"
#include "platform/fs.hpp"

namespace lq::engine::whispercpp {

namespace {

const RE2 kSegment(R"(^\[(\d+):(\d\d):(\d\d)\.(\d+) --> (\d+):(\d\d):(\d\d)\.(\d+)\](  (.*))?)");

std::optional<double> stampMs(const std::string& h, const std::string& m, const std::string& s, const std::string& ms) {
  if (ms.size() != 3) return std::nullopt;
  double hours = 0;
  for (char c : h) hours = hours * 10 + (c - '0');
  return ((hours * 60 + std::stod(m)) * 60 + std::stod(s)) * 1000 + std::stod(ms);
}
// The tool's own failure lines (whisper.cpp 1.9.1, examples/cli): argument, language
// and input errors, an output file it could not open, audio it could not read or
// process. Log lines of loaded back-ends that merely failed to load a variant are
// not among them.
const RE2 kFailure(
    R"(^(?:error: .*|.*: failed to open '.*' for writing|.*: failed to (?:read audio data|ffmpeg decode|process audio)\b.*|whisper_lang_id: unknown language .*)$)");

// The loader's lines for a model file it cannot use (whisper.cpp 1.9.1, src/whisper.cpp).
const RE2 kModelDamaged(
    R"(^whisper_model_load: (?:invalid model data|tensor '.*' has wrong size|tensor '.*' has wrong shape|unknown tensor|not all tensors loaded|failed to read)|^whisper_init.*: failed to load model)");
// A model that gets past the first checks may still fail an assertion while it loads.
const RE2 kLoading(R"(^whisper_model_load: loading model)");
const RE2 kLoaded(R"(^whisper_init_state: )");
const RE2 kAssert(R"(GGML_ASSERT)");
const RE2 kUnknownLanguage(R"(^whisper_lang_id: unknown language )");
// A voice-activity model the tool cannot load (damaged, cut short, gone): it then exits
// 10 having written nothing. The model comes with the program, so its install is broken.
const RE2 kVadUnloadable(R"(^whisper_vad: failed to initialize VAD context)");

// Less room than this left means the disk ran full while the tool wrote.
constexpr std::int64_t kFullBelow = 64 * 1024;

}  // namespace

std::optional<SegmentLine> parseSegmentLine(std::string_view line) {
  re2::StringPiece sp(line.data(), line.size());
  std::string h0, m0, s0, ms0, h, m, s, ms, blanksAndText, text;
  if (!RE2::PartialMatch(sp, kSegment, &h0, &m0, &s0, &ms0, &h, &m, &s, &ms, &blanksAndText, &text))
    return std::nullopt;
  SegmentLine seg;
  seg.startMs = stampMs(h0, m0, s0, ms0);
  seg.endMs = stampMs(h, m, s, ms);
  if (!blanksAndText.empty()) seg.text = std::move(text);
  return seg;
}

void ToolReport::feed(std::string_view line) {
  vad_.feed(line);
  const re2::StringPiece sp(line.data(), line.size());
  if (auto seg = parseSegmentLine(line); seg && seg->text) {
    segments_.push_back(std::move(*seg->text));
  } else if (failure_.empty() && RE2::FullMatch(sp, kFailure)) {
    failure_ = std::string(line);
  }
  if (RE2::PartialMatch(sp, kLoading)) loading_ = true;
  if (RE2::PartialMatch(sp, kLoaded)) loading_ = false;
  if (problem_ == Problem::None) {
    if (RE2::PartialMatch(sp, kModelDamaged) || (loading_ && RE2::PartialMatch(sp, kAssert)))
      problem_ = Problem::ModelDamaged;
    else if (RE2::PartialMatch(sp, kUnknownLanguage)) problem_ = Problem::UnknownLanguage;
    else if (RE2::PartialMatch(sp, kVadUnloadable)) problem_ = Problem::ToolMissing;
  }
}

Status verifyTranscripts(const std::string& tmpBase, const std::string& finalBase,
                         const std::vector<std::string>& exts, const std::vector<std::string>& segments) {
  auto failed = [&](const std::string& ext, const char* what) {
    std::string msg = "whisper failed: " + finalBase + ext + " " + what;
    if (auto room = fs::freeSpace(path::dir(tmpBase)); room && *room < kFullBelow)
      return fail(Error(msg + ": no space left on device in " + path::dir(tmpBase)).withProblem(Problem::DiskFull));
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

#include "core/media/ffmpeg.hpp"

#include <re2/re2.h>

#include <chrono>

#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace lq::media {

namespace {
// RE2's \s lacks \v as in the tool's own pattern family: space, \t, \n, \f, \r.
const RE2 kDuration(R"(Duration:\s*(\d+):(\d\d):(\d\d)\.(\d\d))");
}  // namespace

bool parseDuration(const std::string& text, std::int64_t& ms) {
  std::string h, m, s, cs;
  if (!RE2::PartialMatch(text, kDuration, &h, &m, &s, &cs)) return false;
  // Hours may have many digits; saturate rather than overflow on absurd input.
  std::int64_t hours = 0;
  for (char c : h) {
    if (hours > 1'000'000'000) return false;
    hours = hours * 10 + (c - '0');
  }
  ms = ((hours * 60 + std::stoll(m)) * 60 + std::stoll(s)) * 1000 + std::stoll(cs) * 10;
  return true;
}

Result<std::int64_t> FFmpeg::DurationMs(const Context& ctx, const std::string& input) const {
  auto tool = tools_.FFmpegPath();
  if (!tool) return fail(tool.error());
  // The exit status is ignored: without an output file the tool always fails after
  // printing the facts of its input.
  RunResult run = runCombined(ctx, *tool, {"-hide_banner", "-i", input});
  std::int64_t ms = 0;
  if (parseDuration(run.output, ms)) return ms;
  return fail("could not read duration of " + path::base(input) + ":\n" + run.output);
}

Result<WavOutput> FFmpeg::ToWav16kMono(const Context& ctx, const std::string& input, const std::string& dir) const {
  auto tool = tools_.FFmpegPath();
  if (!tool) return fail(tool.error());
  std::string out = path::join({dir, path::base(input) + ".16kmono.wav"});
  auto start = std::chrono::steady_clock::now();
  RunResult run = runCombined(ctx, *tool,
                              {"-y", "-i", input, "-vn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", out});
  if (!run.status) {
    const Error& cause = run.status.error();
    return fail(Error::wrap("ffmpeg failed: " + cause.message() + "\n" + run.output, cause));
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return WavOutput{out, static_cast<std::int64_t>(ms)};
}

}  // namespace lq::media

#include "core/media/ffmpeg.hpp"

#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace lq::media {

namespace {
// RE2's \s lacks \v as in the tool's own pattern family: space, \t, \n, \f, \r.
const RE2 kDuration(R"(Duration:\s*(\d+):(\d\d):(\d\d)\.(\d\d))");
// What the tool prints when writing its output failed, while it may still exit 0.
// A progress line ends in a carriage return, not a line feed.
const RE2 kWriteError(
    R"(([^\r\n]*(?:Error (?:closing file|writing trailer)|No space left on device|Input/output error)[^\r\n]*))");

constexpr std::int64_t kWavHeader = 44;
constexpr std::int64_t kWavBytesPerMs = 32;  // 16,000 samples of 2 bytes each per second

// The path as the tool must see it, or why the tool must not see it at all.
Result<std::string> toolInput(const std::string& input) {
  // A path that cannot be looked at is left to the tool, which says why.
  struct stat st{};
  if (::stat(input.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    const char* kind = S_ISDIR(st.st_mode)    ? "a folder"
                       : S_ISFIFO(st.st_mode) ? "a named pipe"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                       : (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) ? "a device"
                                                                       : "not a regular file";
    return fail(input + ": not a media file but " + kind);
  }
  if (input.empty()) return input;  // the tool's own "no such file" says it best
  return "file:" + LQ_TRY(fs::absolute(input));
}

std::string seconds(std::int64_t ms, bool whole = false) {
  char buf[32];
  if (whole && ms % 1000 == 0) {
    std::snprintf(buf, sizeof buf, "%lld s", static_cast<long long>(ms / 1000));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ms) / 1000);
  }
  return buf;
}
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
  return probe(ctx, input, nullptr);
}

Result<std::int64_t> FFmpeg::probe(const Context& ctx, const std::string& input, std::chrono::microseconds* cpu) const {
  const std::string tool = LQ_TRY(tools_.FFmpegPath());
  const std::string in = LQ_TRY(toolInput(input));
  // The exit status is ignored: without an output file the tool always fails after
  // printing the facts of its input.
  Context probe = ctx.child();
  RunResult run;
  bool late;
  {
    Timeout limit(probe, probeLimit_);
    run = runCombined(probe, tool, {"-hide_banner", "-i", in});
    late = limit.expired() && !ctx.canceled();
  }
  if (cpu) *cpu = run.cpu;
  std::int64_t ms = 0;
  if (!late && parseDuration(run.output, ms)) return ms;
  if (late) {
    return fail("could not read duration of " + path::base(input) + ": no answer within " +
                seconds(probeLimit_.count(), true) + ":\n" + run.output);
  }
  return fail("could not read duration of " + path::base(input) + ":\n" + run.output);
}

Result<WavOutput> FFmpeg::ToWav16kMono(const Context& ctx, const std::string& input, const std::string& dir,
                                       std::int64_t expectedMs) const {
  return convert(ctx, input, dir, [expectedMs] { return expectedMs; }, nullptr);
}

Result<WavOutput> FFmpeg::convert(const Context& ctx, const std::string& input, const std::string& dir,
                                  const std::function<std::int64_t()>& expected, std::chrono::microseconds* cpu) const {
  const std::string tool = LQ_TRY(tools_.FFmpegPath());
  const std::string in = LQ_TRY(toolInput(input));
  std::string out = path::join({dir, path::base(input) + ".16kmono.wav"});
  auto start = std::chrono::steady_clock::now();
  RunResult run = runCombined(ctx, tool,
                              {"-y", "-i", in, "-vn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", out});
  if (cpu) *cpu = run.cpu;
  if (!run.status) {
    const Error& cause = run.status.error();
    return fail(Error::wrap("ffmpeg failed: " + cause.message() + "\n" + run.output, cause));
  }
  auto failed = [&](const std::string& why) { return fail("ffmpeg failed: " + why + "\n" + run.output); };
  if (std::string line; RE2::PartialMatch(run.output, kWriteError, &line)) return failed(line);
  auto size = fs::fileSize(out);
  if (!size) return failed(size.error().message());
  // Containers may state a little more than their audio holds; a write that stopped
  // early leaves far less.
  std::int64_t wroteMs = (*size > kWavHeader ? *size - kWavHeader : 0) / kWavBytesPerMs;
  const std::int64_t expectedMs = expected();
  if (expectedMs > 0 && wroteMs < expectedMs * 9 / 10 && expectedMs - wroteMs > 1000)
    return failed("wrote " + seconds(wroteMs) + " of audio of " + seconds(expectedMs));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return WavOutput{out, static_cast<std::int64_t>(ms)};
}

Result<Extracted> FFmpeg::Extract(const Context& ctx, const std::string& input, const std::string& dir,
                                  const std::function<void(std::int64_t)>& onDuration) const {
  Context conversion = ctx.child();
  std::chrono::microseconds probeCpu{0}, convertCpu{0};
  std::promise<Result<std::int64_t>> probed;
  std::shared_future<Result<std::int64_t>> duration = probed.get_future().share();
  std::jthread prober([&] {
    auto d = probe(ctx, input, &probeCpu);
    if (d && onDuration) onDuration(*d);
    if (!d) conversion.cancel();
    probed.set_value(std::move(d));
  });
  // The length check needs the probe's answer; a conversion that ends first waits.
  auto wav = convert(
      conversion, input, dir, [&] { return duration.get() ? *duration.get() : 0; }, &convertCpu);
  prober.join();
  const auto& d = duration.get();
  // A user's cancel kills both; the conversion's error is the one that says so.
  if (!d && !(ctx.canceled() && !wav)) return fail(d.error());
  if (!wav) return fail(wav.error());
  return Extracted{std::move(*wav), *d, probeCpu + convertCpu};
}

}  // namespace lq::media

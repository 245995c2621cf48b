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
// One stream: its input's number, its own, its language, its kind and the rest.
const RE2 kStream(
    R"((?m)^\s*Stream #(\d+):(\d+)(?:\[0x[0-9a-fA-F]+\])?(?:\(([^)]*)\))?: (Audio|Video): ([^\r\n]*)$)");
// Where an input's listing begins; its metadata lines are indented, so a tag's value
// never starts a line like this.
const RE2 kInputHead(R"((?m)^(Input #(\d+), ))");
// The closing statistics: how much audio the tool wrote ("audio:94kB", newer "94KiB").
const RE2 kWrittenAudio(R"(\baudio:\s*(\d+)(?:kB|KiB)\b)");
const RE2 kNoSuchFile(R"(No such file or directory)");
const RE2 kPermission(R"(Permission denied)");
const RE2 kCutOff(R"(moov atom not found|[Tt]runcat|partial file)");
const RE2 kRecognised(R"(\bInput #0\b)");
const RE2 kNoDecoder(R"(Decoder \(codec [^)]*\) not found|no decoder found|Unsupported codec|codec not currently supported)");
const RE2 kNoStream(R"(does not contain any stream)");

constexpr std::int64_t kWavHeader = 44;
constexpr std::int64_t kWavBytesPerMs = 32;  // 16,000 samples of 2 bytes each per second
// Less room than this left means the disk ran full while the tool wrote.
constexpr std::int64_t kFullBelow = 64 * 1024;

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
    return fail(Error(input + ": not a media file but " + kind).withProblem(Problem::NotMedia));
  }
  if (input.empty()) return input;  // the tool's own "no such file" says it best
  return "file:" + LQ_TRY(fs::absolute(input));
}

bool tooShort(std::int64_t wroteMs, std::int64_t expectedMs) {
  return expectedMs > 0 && wroteMs < expectedMs * 9 / 10 && expectedMs - wroteMs > 1000;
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

// Why a probe found no duration. A file the tool recognised but could not read (an MP4
// without its index) is cut off; one it could not make out at all is not media.
Problem probeProblem(const std::string& output) {
  if (RE2::PartialMatch(output, kNoSuchFile)) return Problem::Unreadable;
  if (RE2::PartialMatch(output, kPermission)) return Problem::PermissionDenied;
  if (RE2::PartialMatch(output, kCutOff) || RE2::PartialMatch(output, kRecognised))
    return Problem::Damaged;
  return Problem::NotMedia;
}

Result<std::int64_t> FFmpeg::DurationMs(const Context& ctx, const std::string& input) const {
  auto f = probe(ctx, input, nullptr);
  if (!f) return fail(f.error());
  return f->durationMs;
}

Result<MediaFacts> FFmpeg::Probe(const Context& ctx, const std::string& input) const {
  return probe(ctx, input, nullptr);
}

Result<MediaFacts> FFmpeg::probe(const Context& ctx, const std::string& input, std::chrono::microseconds* cpu) const {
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
  MediaFacts facts;
  if (!late && parseDuration(run.output, facts.durationMs)) {
    parseStreams(run.output, facts);
    return facts;
  }
  if (late) {
    return fail(Error("could not read duration of " + path::base(input) + ": no answer within " +
                      seconds(probeLimit_.count(), true) + ":\n" + run.output)
                    .withProblem(Problem::Unreadable));
  }
  Error e("could not read duration of " + path::base(input) + ":\n" + run.output);
  if (ctx.canceled()) return fail(std::move(e).withProblem(Problem::Canceled));
  // A tool that did not start printed nothing; the run's error says why.
  if (!run.status && run.status.error().problem() == Problem::ToolMissing)
    return fail(std::move(e).withProblem(Problem::ToolMissing));
  return fail(std::move(e).withProblem(probeProblem(run.output)));
}

void FFmpeg::ProbeEach(const Context& ctx, std::span<const std::string> inputs,
                       const std::function<void(std::size_t, Result<MediaFacts>)>& onEach) const {
  std::size_t i = 0;
  std::vector<std::size_t> slow;
  // One input, or what is left after a cancel: Probe's own run, arguments and answer.
  auto alone = [&] { onEach(i, probe(ctx, inputs[i], nullptr)); ++i; };
  while (i < inputs.size()) {
    if (inputs.size() - i == 1 || ctx.canceled()) {
      alone();
      continue;
    }
    auto tool = tools_.FFmpegPath();
    if (!tool) {
      for (; i < inputs.size(); ++i) onEach(i, fail(tool.error()));
      return;
    }
    // Inputs the tool must not see are answered at once; the run lists the others.
    std::vector<std::size_t> listed;
    std::vector<std::string> args = {"-hide_banner"};
    for (std::size_t j = i; j < inputs.size(); ++j) {
      auto in = toolInput(inputs[j]);
      if (!in) {
        if (listed.empty() && j == i) {
          onEach(i++, fail(in.error()));
          continue;
        }
        break;
      }
      listed.push_back(j);
      args.insert(args.end(), {"-i", *in});
    }
    if (listed.empty()) continue;
    if (listed.size() == 1) {
      alone();
      continue;
    }
    Context run = ctx.child();
    RunResult r;
    bool late;
    {
      Timeout limit(run, runLimit_);
      r = runCombined(run, *tool, args);
      late = limit.expired() || ctx.canceled();
    }
    // Each input's listing runs to the next one's head. A run that was cut short may
    // have stopped inside the last listing it began, so that one is not taken.
    std::vector<std::pair<std::size_t, std::size_t>> heads;  // input number, offset
    re2::StringPiece rest(r.output), head;
    int number = 0;
    while (RE2::FindAndConsume(&rest, kInputHead, &head, &number))
      heads.emplace_back(static_cast<std::size_t>(number), static_cast<std::size_t>(head.data() - r.output.data()));
    std::size_t answered = 0;
    for (std::size_t h = 0; h < heads.size() && answered < listed.size(); ++h) {
      if (heads[h].first != answered) break;
      const bool last = h + 1 == heads.size();
      if (late && last) break;
      const std::size_t end = last ? r.output.size() : heads[h + 1].second;
      const std::string listing = r.output.substr(heads[h].second, end - heads[h].second);
      MediaFacts facts;
      if (!parseDuration(listing, facts.durationMs)) break;
      parseStreams(listing, facts, static_cast<int>(answered));
      onEach(listed[answered++], std::move(facts));
    }
    i = listed[0] + answered;
    if (answered == listed.size()) continue;
    // Where the tool stopped on its own: that input alone says why, in its own words.
    // One it was still reading when the run was cut waits until the rest are read.
    if (!late) {
      alone();
    } else {
      slow.push_back(i++);
    }
  }
  for (std::size_t s : slow) onEach(s, probe(ctx, inputs[s], nullptr));
}

Result<WavOutput> FFmpeg::ToWav16kMono(const Context& ctx, const std::string& input, const std::string& dir,
                                       std::int64_t expectedMs) const {
  return convert(ctx, input, dir, -1, [expectedMs] { return expectedMs; }, nullptr);
}

namespace {
// Why a conversion the tool refused failed, from what it printed; None leaves the
// cause's own (a cancel, a tool the kernel killed).
Problem conversionProblem(const std::string& output) {
  if (RE2::PartialMatch(output, kNoDecoder)) return Problem::Codec;
  if (RE2::PartialMatch(output, kNoStream)) return Problem::NoSound;
  if (RE2::PartialMatch(output, "No space left on device")) return Problem::DiskFull;
  if (RE2::PartialMatch(output, kNoSuchFile)) return Problem::Unreadable;
  if (RE2::PartialMatch(output, kPermission)) return Problem::PermissionDenied;
  if (RE2::PartialMatch(output, "Invalid data found") || RE2::PartialMatch(output, kCutOff)) return Problem::Damaged;
  return Problem::None;
}

// The last "audio:" figure of the closing statistics, as milliseconds of 16 kHz mono.
std::int64_t writtenAudioMs(const std::string& output) {
  re2::StringPiece rest(output);
  std::int64_t kb = -1, n = 0;
  while (RE2::FindAndConsume(&rest, kWrittenAudio, &n)) kb = n;
  return kb < 0 ? 0 : kb * 1024 / kWavBytesPerMs;
}
}  // namespace

Result<WavOutput> FFmpeg::convert(const Context& ctx, const std::string& input, const std::string& dir, int stream,
                                  const std::function<std::int64_t()>& expected, std::chrono::microseconds* cpu) const {
  const std::string tool = LQ_TRY(tools_.FFmpegPath());
  const std::string in = LQ_TRY(toolInput(input));
  std::string out = path::join({dir, path::base(input) + ".16kmono.wav"});
  auto start = std::chrono::steady_clock::now();
  std::vector<std::string> args = {"-y", "-i", in};
  if (stream >= 0) args.insert(args.end(), {"-map", "0:" + std::to_string(stream)});
  args.insert(args.end(), {"-vn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", out});
  RunResult run = runCombined(ctx, tool, args);
  if (cpu) *cpu = run.cpu;
  if (!run.status) {
    const Error& cause = run.status.error();
    Error e = Error::wrap("ffmpeg failed: " + cause.message() + "\n" + run.output, cause);
    if (Problem p = conversionProblem(run.output); p != Problem::None && !cause.canceled())
      e = e.withProblem(p);
    return fail(std::move(e));
  }
  auto failed = [&](const std::string& why, Problem p) {
    return fail(Error("ffmpeg failed: " + why + "\n" + run.output).withProblem(p));
  };
  if (std::string line; RE2::PartialMatch(run.output, kWriteError, &line))
    return failed(line, RE2::PartialMatch(line, "No space left") ? Problem::DiskFull : Problem::None);
  auto size = fs::fileSize(out);
  if (!size) return failed(size.error().message(), size.error().problem());
  std::int64_t wroteMs = (*size > kWavHeader ? *size - kWavHeader : 0) / kWavBytesPerMs;
  // Less on disk than the tool says it wrote: the write stopped (a full disk, a killed
  // tool) without the tool noticing.
  if (std::int64_t said = writtenAudioMs(run.output); tooShort(wroteMs, said)) {
    auto room = fs::freeSpace(dir);
    return failed("wrote " + seconds(wroteMs) + " of audio of " + seconds(said),
                  room && *room < kFullBelow ? Problem::DiskFull : Problem::None);
  }
  // Containers may state a little more than their audio holds; a sound file cut off
  // holds far less.
  if (std::int64_t expectedMs = expected(); tooShort(wroteMs, expectedMs))
    return failed("wrote " + seconds(wroteMs) + " of audio of " + seconds(expectedMs), Problem::Damaged);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return WavOutput{out, static_cast<std::int64_t>(ms)};
}

Result<Extracted> FFmpeg::Extract(const Context& ctx, const std::string& input, const std::string& dir,
                                  const std::function<void(std::int64_t)>& onDuration) const {
  Context conversion = ctx.child();
  std::chrono::microseconds probeCpu{0}, convertCpu{0};
  std::promise<Result<MediaFacts>> probed;
  std::shared_future<Result<MediaFacts>> facts = probed.get_future().share();
  std::jthread prober([&] {
    auto f = probe(ctx, input, &probeCpu);
    if (f && !f->sound.empty() && onDuration) onDuration(f->durationMs);
    // Without sound there is nothing to convert; of several tracks the tool's own
    // choice need not be the default one, so that run is redone with the choice.
    if (!f || f->sound.size() != 1) conversion.cancel();
    probed.set_value(std::move(f));
  });
  // A file that is only sound must be as long as the container says; a video's sound
  // may end before its picture, so there only the tool's own figure counts.
  auto expected = [&]() -> std::int64_t {
    const auto& f = facts.get();
    return f && !f->picture ? f->durationMs : 0;
  };
  auto wav = convert(conversion, input, dir, -1, expected, &convertCpu);
  prober.join();
  const auto& f = facts.get();
  // A user's cancel kills both; the conversion's error is the one that says so.
  if (!f && !(ctx.canceled() && !wav)) return fail(f.error());
  if (f && f->sound.empty() && !ctx.canceled()) return fail(NoSoundTrack(input));
  if (f && f->sound.size() > 1 && !ctx.canceled()) {
    std::chrono::microseconds again{0};
    wav = convert(ctx, input, dir, f->sound[f->chosen()].stream, expected, &again);
    convertCpu += again;
  }
  if (!wav) return fail(wav.error());
  return Extracted{std::move(*wav), f->durationMs, *f, probeCpu + convertCpu};
}

std::size_t MediaFacts::chosen() const {
  for (std::size_t i = 0; i < sound.size(); ++i)
    if (sound[i].isDefault) return i;
  return 0;
}

Error NoSoundTrack(const std::string& input) {
  return Error(path::base(input) + " has no sound track").withProblem(Problem::NoSound);
}

void parseStreams(const std::string& text, MediaFacts& facts, int input) {
  re2::StringPiece rest(text);
  int of = 0, number = 0;
  std::string language, kind, details;
  bool any = false;
  while (RE2::FindAndConsume(&rest, kStream, &of, &number, &language, &kind, &details)) {
    if (of != input) continue;
    any = true;
    if (kind == "Audio") {
      facts.sound.push_back(SoundTrack{number, language == "und" ? "" : language,
                                       details.find("(default)") != std::string::npos});
    } else if (details.find("(attached pic)") == std::string::npos) {
      facts.picture = true;
    }
  }
  // A listing without streams says nothing either way: one track, the tool's choice.
  if (!any) facts.sound.push_back(SoundTrack{-1, "", false});
}

}  // namespace lq::media

#include "core/engine/whispercpp/whispercpp.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/engine/whispercpp/languages.hpp"
#include "core/engine/whispercpp/toolrun.hpp"
#include "core/output/place.hpp"
#include "core/output/subtitles.hpp"
#include "platform/cpu.hpp"
#include "platform/durable.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace lq::engine::whispercpp {

namespace {

constexpr std::size_t kLineStart = 64 * 1024;
constexpr std::size_t kLineMax = 1024 * 1024;

// Replaces a file the tool wrote in the job's folder with the engine's own version.
Status rewrite(const std::string& file, std::string_view data) {
  const std::string fresh = LQ_TRY(fs::writeNewSynced(path::dir(file), ".rewrite-", data));
  if (::rename(fresh.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(fresh.c_str());
    return fail(systemError(err, "rename", file));
  }
  return {};
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\n\v\f\r") == std::string::npos; }

}  // namespace

Status checkOptions(const Job& job) {
  if (job.Translate) {
    if (auto why = cannotTranslate(job.ModelName); !why.empty())
      return fail(why + " Turn off translation or choose another model.");
  }
  if (job.MaxLineChars < 0 || job.MaxLineChars > kMaxLineChars)
    return fail("max characters per line must be from 1 to " + std::to_string(kMaxLineChars) + ", or 0 for the "
                "tool's default: " + std::to_string(job.MaxLineChars));
  return {};
}

std::vector<std::string> whisperArgs(const std::string& model, const std::string& wav, const std::string& base,
                                     const Job& job, int threads, const std::string& vadModel) {
  // The token times of the full JSON give the words; the subtitles are laid out from
  // them here, since the tool's own line limit (-ml) would split the segments too.
  std::vector<std::string> a = {"-m", model, "-f", wav, "-of", base, "-otxt", "-ojf", "-mc", "0",
                                "-t", std::to_string(threads < 1 ? 1 : threads)};
  // The tool's own subtitles stand only when its JSON cannot be read.
  if (job.Timestamps) a.insert(a.end(), {"-osrt", "-ovtt"});
  if (!vadModel.empty()) a.insert(a.end(), {"--vad", "-vm", vadModel});
  a.push_back("-l");
  // The tool's own default is English; a blank language must mean detection, as the
  // page promises "Auto-detect".
  a.push_back(blank(job.Language) ? "auto" : job.Language);
  if (job.Translate) a.push_back("--translate");
  return a;
}

std::optional<std::int64_t> lineMediaMs(const std::string& line, std::int64_t durationMs) {
  if (durationMs <= 0) return std::nullopt;
  auto seg = parseSegmentLine(line);
  if (!seg || !seg->endMs) return std::nullopt;
  const double end = *seg->endMs;
  return end >= static_cast<double>(durationMs) ? durationMs : static_cast<std::int64_t>(end);
}

namespace {
double progressAt(std::optional<std::int64_t> mediaMs, std::int64_t durationMs) {
  return mediaMs ? 0.15 + 0.8 * (static_cast<double>(*mediaMs) / static_cast<double>(durationMs)) : 0;
}
}  // namespace

double lineProgress(const std::string& line, std::int64_t durationMs) {
  return progressAt(lineMediaMs(line, durationMs), durationMs);
}

void pipeLines(int fd, Chan<Event>& events, std::int64_t durationMs, RanOn* ranOn, ToolReport* report) {
  pipeLines(fd, [&](Event e) { events.send(std::move(e)); }, durationMs, ranOn, report);
}

void pipeLines(int fd, const std::function<void(Event)>& sink, std::int64_t durationMs, RanOn* ranOn,
               ToolReport* report) {
  std::string buf;
  buf.reserve(kLineStart);
  bool overflow = false;
  auto deliver = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (ranOn) ranOn->feed(line);
    if (report) report->feed(line);
    const auto reached = lineMediaMs(line, durationMs);
    const double p = progressAt(reached, durationMs);
    std::optional<output::Segment> seg;
    if (auto s = parseSegmentLine(line); s && s->text && s->startMs && s->endMs)
      seg = output::Segment{static_cast<std::int64_t>(*s->startMs), static_cast<std::int64_t>(*s->endMs), *s->text, {}};
    sink(Event{"transcribing", std::move(line), p, reached.value_or(0), std::move(seg)});
  };
  readToEnd(fd, [&](std::string_view chunk) {
    if (overflow) return;  // keep draining so the tool never blocks on a full pipe
    buf.append(chunk);
    std::size_t start = 0;
    for (std::size_t nl; (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (nl - start >= kLineMax) {
        overflow = true;
        break;
      }
      deliver(buf.substr(start, nl - start));
    }
    if (overflow) {
      buf.clear();
      buf.shrink_to_fit();
      return;
    }
    buf.erase(0, start);
    if (buf.size() >= kLineMax) {
      overflow = true;
      buf.clear();
      buf.shrink_to_fit();
    }
  });
  if (!overflow && !buf.empty()) deliver(std::move(buf));
}

namespace {
// The output folder refused a write; a full disk says more than that.
Error notWritable(Error e) {
  if (e.problem() == Problem::DiskFull) return e;
  return std::move(e).withProblem(Problem::FolderNotWritable);
}
}  // namespace

Queues WhisperCpp::Transcribe(const Context& ctx, const std::string& jobId, Job job) const {
  Queues q{std::make_shared<Chan<Event>>(kEventQueueCapacity), std::make_shared<Chan<Result>>(1),
           std::make_shared<Chan<Error>>(1)};
  runs_.start([this, ctx, jobId, job = std::move(job), q] { run(ctx, jobId, job, q); });
  return q;
}

void WhisperCpp::run(const Context& ctx, const std::string& jobId, const Job& job, const Queues& q) const {
  const auto started = std::chrono::steady_clock::now();
  std::string tmp;
  auto send = [&](const char* stage, const char* msg, double p) { q.events->send(Event{stage, msg, p}); };

  auto body = [&]() -> Status {
    // The tool exits 0 on a language it does not know, after the whole conversion.
    if (!blank(job.Language) && !KnownLanguage(job.Language)) return fail(Error("unknown language: " + job.Language).withProblem(Problem::UnknownLanguage));
    if (auto r = checkOptions(job); !r) return r;
    tmp = LQ_TRY(fs::makeUniqueDir(fs::tempDir(), std::string(fs::kTempPrefix) + jobId + "-"));

    // The thread count's sample spans the media step, so it costs the job no wait.
    const auto idle = cpu::IdleSample::begin();
    send("probing", "Reading media info...", 0.02);
    const auto media = LQ_TRY(ffmpeg.Extract(ctx, job.InputPath, tmp,
                                       [&](std::int64_t) { send("extracting_audio", "Extracting audio...", 0.05); }));
    const std::int64_t durationMs = media.durationMs;
    const auto& sound = media.facts.sound;
    if (sound.size() > 1) {
      const std::size_t i = media.facts.chosen();
      std::string line = "Using sound track " + std::to_string(i + 1) + " of " + std::to_string(sound.size());
      if (!sound[i].language.empty()) line += " (" + sound[i].language + ")";
      send("extracting_audio", line.c_str(), 0.08);
    }

    send("transcribing", "Loading model...", 0.1);
    const std::string tool = LQ_TRY(tools.WhisperPath());
    const std::string model = LQ_TRY(tools.ModelPath(job.ModelName));
    const std::string vadModel = job.SkipSilence ? LQ_TRY(tools.VadModelPath()) : std::string();

    std::string outDir = output::ResolveOutputDir(job.InputPath, job.OutputDir);
    // The tool says nothing useful when it cannot write, and only after the whole run.
    Status writable = fs::mkdirAll(outDir, 0755);
    if (writable) writable = fs::checkWritable(outDir);
    if (!writable) return fail(notWritable(writable.error()));
    const std::string base = output::FinalBase(outDir, job.InputPath);
    // The tool writes into the job's folder and only whole transcripts are moved into
    // place, so a failed run never touches an earlier transcript of the same name.
    const std::string tmpBase = path::join({tmp, "transcript"});
    std::vector<std::string> exts = {".txt", ".json"};
    if (job.Timestamps) exts.insert(exts.end(), {".srt", ".vtt"});

    const int threads = job.Threads > 0 ? job.Threads : idle.threads(media.toolCpu);
    const PiecePlan pieces = PlanPieces(media.wav.path, job.ModelName, model, threads, minPieceMs_);
    ToolRun tool1;
    std::string ranOnText;
    if (pieces.cuts.empty()) {
      auto args = whisperArgs(model, media.wav.path, tmpBase, job, threads, vadModel);
      // Said once the tool runs: cancelling from here on kills it.
      auto started = [&] { send("transcribing", "Transcribing...", 0.15); };
      if (auto st = RunTool(ctx, tool, args, durationMs, vadModel, [&](Event e) { q.events->send(std::move(e)); }, tool1,
                            started);
          !st)
        return st;
      ranOnText = tool1.ranOn.describe();
    } else {
      const std::string line = "In " + std::to_string(pieces.cuts.size() + 1) + " parts side by side";
      send("transcribing", "Transcribing...", 0.15);
      send("transcribing", line.c_str(), 0.15);
      PieceRun pr{tool, model, media.wav.path, vadModel, tmp, tmpBase, base, durationMs, job, pieces.cuts, pieces.plan};
      ranOnText = LQ_TRY(RunPieces(ctx, pr, *q.events));
    }
    const ToolReport& errReport = tool1.err;

    send("finalizing", "Finalizing output...", 0.95);
    // The pieces' own files were checked before they were stitched.
    if (pieces.cuts.empty()) {
      if (auto r = verifyTranscripts(tmpBase, base, exts, tool1.out.segments()); !r) return r;
    }
    auto toolText = fs::readFile(tmpBase + ".txt");
    if (!toolText) return fail(Error::wrap("read transcript failed: " + toolText.error().message(), toolText.error()));
    if (const VadTimes& vad = errReport.vadTimes(); !vad.spans().empty()) {
      // The JSON holds the word times for a later reopening too, so they are mended there.
      if (auto json = fs::readFile(tmpBase + ".json")) {
        if (auto mapped = output::MapTokenTimes(*json, [&](std::int64_t t) { return vad.toOriginal(t); }))
          if (auto r = rewrite(tmpBase + ".json", *mapped); !r) return r;
      }
    }
    // Without a readable JSON the tool's own files stand, its text lines unindented.
    std::vector<output::Segment> segs = output::ParseWhisperJSON(tmpBase + ".json").value_or(std::vector<output::Segment>{});
    std::string text = segs.empty() ? output::Unindented(*toolText) : output::PlainText(segs);
    if (auto r = rewrite(tmpBase + ".txt", text); !r) return r;
    if (job.Timestamps && !segs.empty()) {
      const auto cues = output::LayOutCues(segs, job.MaxLineChars);
      if (auto r = rewrite(tmpBase + ".srt", output::SrtText(cues)); !r) return r;
      if (auto r = rewrite(tmpBase + ".vtt", output::VttText(cues)); !r) return r;
    }
    // Files already there (an earlier run's, or the user's own) stay; this run's get
    // the first free numbered name.
    auto placed = output::PlaceTranscripts(tmpBase, base, exts);
    if (!placed) return fail(notWritable(placed.error()));
    const std::string& finalBase = *placed;

    Result res;
    res.RanOn = std::move(ranOnText);
    if (!res.RanOn.empty()) send("finalizing", ("Recognition ran on " + res.RanOn).c_str(), 0.95);
    res.Text = std::move(text);
    res.DurationMs = static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    res.TextPath = finalBase + ".txt";
    res.JsonPath = finalBase + ".json";
    if (job.Timestamps) {
      res.SrtPath = finalBase + ".srt";
      res.VttPath = finalBase + ".vtt";
    }
    res.Repeats = FindRepeats(segs);
    res.Segments = std::move(segs);
    if (sound.size() > 1) {
      res.SoundTrack = static_cast<int>(media.facts.chosen()) + 1;
      res.SoundTracks = static_cast<int>(sound.size());
      res.SoundTrackLanguage = sound[media.facts.chosen()].language;
    }
    q.results->send(std::move(res));
    send("done", "Done", 1.0);
    return {};
  };

  Status st;
  try {
    st = body();
  } catch (const std::exception& e) {
    st = fail(std::string("transcription failed: ") + e.what());
  }
  if (!st) q.errors->send(std::move(st.error()));
  if (!tmp.empty()) fs::removeAll(tmp);
  q.errors->close();
  q.results->close();
  q.events->close();
}

}  // namespace lq::engine::whispercpp

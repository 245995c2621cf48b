/*
 * Splits one recording into parts, recognises them in parallel and joins the results. PlanPieces
 * settles the cuts, the thread split and the memory reservation, falling back to a single run
 * whenever splitting is not possible. RunPieces then writes one WAV per part, runs the tool on
 * each in its own thread, and stitches the transcripts once all threads have ended. While they
 * run, Merge takes every part's events under one lock and passes them on as if a single run had
 * sent them.
 */
#include "core/engine/whispercpp/piecerun.hpp"

#include <cstdio>
#include <mutex>
#include <thread>

#include "core/engine/whispercpp/pieces.hpp"
#include "core/engine/whispercpp/toolrun.hpp"
#include "core/engine/whispercpp/whispercpp.hpp"
#include "core/output/output.hpp"
#include "core/output/subtitles.hpp"
#include "platform/durable.hpp"
#include "platform/fs.hpp"

namespace lq::engine::whispercpp {

PiecePlan PlanPieces(const std::string& wavPath, const std::string& modelName, const std::string& modelPath,
                     int threads, std::int64_t minPieceMs) {
  const auto modelBytes = fs::fileSize(modelPath);
  const std::uint64_t perProcess =
      capacity::ProcessMemory(modelName, modelBytes ? static_cast<std::uint64_t>(*modelBytes) : 0);
  PiecePlan p;
  p.plan.threads = std::max(1, threads);
  // The single-run answer. It moves p out, so it may only be called as part of a return.
  auto one = [&] {
    p.cuts.clear();
    p.plan = capacity::Plan{1, std::max(1, threads), 0};
    p.memory = capacity::Reservation(perProcess);
    return std::move(p);
  };
  const auto wav = ReadWavHeader(wavPath);
  if (!wav || minPieceMs <= 0) return one();
  const std::int64_t duration = wav->durationMs();
  // Unknown available memory counts as 0, which leaves Choose no room and so one process, provided
  // the model's size is known.
  const capacity::Machine m{threads, capacity::Unreserved(capacity::AvailableMemory().value_or(0))};
  // The cap keeps the count within an int. Ten minutes at the default minimum gives 600000 /
  // 120000 = 5 parts wanted.
  const int wanted = static_cast<int>(std::min<std::int64_t>(duration / minPieceMs, 1 << 16));
  const capacity::Plan most = capacity::Choose(m, perProcess, wanted);
  // Decided before the silence search, which has to read the whole recording.
  if (most.processes < 2) return one();
  const auto silences = FindSilences(wavPath, *wav);
  if (!silences) return one();
  p.cuts = PlanCuts(duration, *silences, most.processes, minPieceMs);
  if (p.cuts.empty()) return one();
  // As many processes as there are pieces; fewer cuts than allowed only lowers the count.
  p.plan = capacity::Choose(m, perProcess, static_cast<int>(p.cuts.size()) + 1);
  // RunPieces takes its number of parts from the cuts and their threads from the plan, so the two
  // must agree.
  if (p.plan.processes != static_cast<int>(p.cuts.size()) + 1) return one();
  p.memory = capacity::Reservation(perProcess * static_cast<std::uint64_t>(p.plan.processes));
  return p;
}

namespace {

// Minutes are not folded into hours: 3723004 ms gives "62:03".
std::string clock(std::int64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(ms / 60000), static_cast<long long>(ms / 1000 % 60));
  return buf;
}

// 3723004 ms gives "01:02:03.004".
std::string lineStamp(std::int64_t ms) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return buf;
}

// The pieces' live events as one run's: times in the recording, progress over all of
// it, and segments in order — a later piece's wait until the earlier ones are done.
class Merge {
 public:
  Merge(Chan<Event>& out, std::vector<std::int64_t> offsets, std::int64_t durationMs)
      : out_(out), offsets_(std::move(offsets)), done_(offsets_.size()), held_(offsets_.size()),
        finished_(offsets_.size()), duration_(durationMs) {}

  // Called from the parts' own threads. The lock is held through the send, so events leave in the
  // order decided here.
  void event(std::size_t i, Event e) {
    std::lock_guard lock(mu_);
    if (e.MediaDoneMs > 0) done_[i] = std::max(done_[i], e.MediaDoneMs);
    if (e.Segment) {
      e.Segment->StartMs += offsets_[i];
      e.Segment->EndMs += offsets_[i];
      // Rewritten because the times have just moved from the part's to the recording's.
      e.Message = "[" + lineStamp(e.Segment->StartMs) + " --> " + lineStamp(e.Segment->EndMs) + "]  " + e.Segment->Text;
    }
    // Only segments wait their turn; events without one go out at once, whichever part they come
    // from.
    if (e.Segment && i != next_) {
      held_[i].push_back(std::move(e));
      return;
    }
    send(std::move(e));
  }

  // If parts 2 and 3 end while part 1 runs, their segments stay held. When part 1 ends, the loop
  // releases both in order, and the last flush releases what part 4 has gathered so far; from then
  // on its segments pass straight through.
  void finished(std::size_t i) {
    std::lock_guard lock(mu_);
    finished_[i] = true;
    while (next_ < finished_.size() && finished_[next_]) {
      flush(next_);
      ++next_;
    }
    if (next_ < finished_.size()) flush(next_);
  }

 private:
  // Needs mu_ held. Progress is worked out on sending, not on arrival, so a segment held for long
  // does not pull the bar back. With 60 s and 30 s done of 300 s the share is 0.3 and the progress
  // 0.15 + 0.8 * 0.3 = 0.39.
  void send(Event e) {
    std::int64_t all = 0;
    for (auto d : done_) all += d;
    if (e.Progress > 0 && duration_ > 0) {
      e.Progress = 0.15 + 0.8 * std::min(1.0, static_cast<double>(all) / static_cast<double>(duration_));
      e.MediaDoneMs = std::min(all, duration_);
    }
    out_.send(std::move(e));
  }
  void flush(std::size_t i) {
    for (auto& e : held_[i]) send(std::move(e));
    held_[i].clear();
  }

  std::mutex mu_;
  Chan<Event>& out_;
  // offsets_ has to be declared before done_, held_ and finished_: members are initialised in this
  // order, and the others take their size from it.
  std::vector<std::int64_t> offsets_, done_;
  std::vector<std::vector<Event>> held_;
  std::vector<bool> finished_;
  std::size_t next_ = 0;
  std::int64_t duration_;
};

}  // namespace

lq::Result<std::string> RunPieces(const Context& ctx, const PieceRun& r, Chan<Event>& events) {
  const auto wav = LQ_TRY(ReadWavHeader(r.wav));
  // Part i runs from bounds[i] to bounds[i + 1], so n parts need n + 1 bounds.
  std::vector<std::int64_t> bounds = {0};
  bounds.insert(bounds.end(), r.cuts.begin(), r.cuts.end());
  bounds.push_back(std::max(r.durationMs, wav.durationMs()));
  const std::size_t n = bounds.size() - 1;
  const auto name = [&](std::size_t i) {
    return "part " + std::to_string(i + 1) + " of " + std::to_string(n) + " (" + clock(bounds[i]) + " to " +
           clock(bounds[i + 1]) + ")";
  };

  std::vector<std::string> bases(n);
  for (std::size_t i = 0; i < n; ++i) {
    bases[i] = path::join({r.dir, "part-" + std::to_string(i + 1)});
    if (auto st = WriteWavPiece(r.wav, wav, bounds[i], bounds[i + 1], bases[i] + ".wav"); !st)
      return fail(Error::wrap("could not cut the audio into parts: " + st.error().message(), st.error()));
  }

  // Subtitles come from the stitched segments, so the pieces write none of their own.
  Job pieceJob = r.job;
  pieceJob.Timestamps = false;
  // Cancelling this child stops the parts, while ctx still tells below whether the caller
  // cancelled.
  const Context pieces = ctx.child();
  std::vector<ToolRun> runs(n);
  std::vector<Status> status(n);
  Merge merge(events, std::vector<std::int64_t>(bounds.begin(), bounds.end() - 1), r.durationMs);
  {
    // The threads join at the end of this block, so status and runs are read only after the last
    // write. Each thread writes its own index alone.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < n; ++i) {
      threads.emplace_back([&, i] {
        // An exception leaving a thread's function would end the program, so it becomes this
        // part's failure.
        try {
          const auto args = whisperArgs(r.model, bases[i] + ".wav", bases[i], pieceJob,
                                        r.plan.threadsOf(static_cast<int>(i)), r.vadModel);
          status[i] = RunTool(pieces, r.tool, args, bounds[i + 1] - bounds[i], r.vadModel,
                              [&](Event e) { merge.event(i, std::move(e)); }, runs[i]);
          if (status[i])
            status[i] = verifyTranscripts(bases[i], r.finalBase, {".txt", ".json"}, runs[i].out.segments());
        } catch (const std::exception& e) {
          status[i] = fail(std::string("transcription failed: ") + e.what());
        }
        // One part failing fails the whole: the others stop at once.
        if (!status[i]) pieces.cancel();
        // Reached after a failure too; otherwise the segments of later parts would stay held.
        merge.finished(i);
      });
    }
  }
  // The failure that stopped the others, not the stops it caused.
  const Status* first = nullptr;
  // Takes the first real error, or the first cancellation if there is nothing else.
  for (const auto& st : status)
    if (!st && (!first || (first->error().canceled() && !st.error().canceled()))) first = &st;
  if (first) {
    const Error& e = first->error();
    if (ctx.canceled()) return fail(e);
    const std::size_t i = static_cast<std::size_t>(first - status.data());
    return fail(Error::wrap("The recording was recognised in " + std::to_string(n) + " parts and " + name(i) +
                                " failed: " + e.message(),
                            e));
  }

  std::vector<PieceJson> jsons;
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    auto json = fs::readFile(bases[i] + ".json");
    if (!json) return fail(Error::wrap(name(i) + ": " + json.error().message(), json.error()));
    // With voice-activity spans the tool's times are first mapped back to the part's own audio;
    // the part's offset is added afterwards, in StitchJson.
    if (const VadTimes& vad = runs[i].err.vadTimes(); !vad.spans().empty()) {
      auto mapped = output::MapTokenTimes(*json, [&](std::int64_t t) { return vad.toOriginal(t); });
      if (!mapped) return fail(name(i) + ": " + mapped.error().message());
      json = std::move(*mapped);
    }
    jsons.push_back({std::move(*json), bounds[i]});
    auto t = fs::readFile(bases[i] + ".txt");
    if (!t) return fail(Error::wrap(name(i) + ": " + t.error().message(), t.error()));
    text += *t;
  }
  const std::string whole = LQ_TRY(StitchJson(jsons));
  if (auto st = fs::writeAtomically(r.tmpBase + ".json", whole, 0644); !st) return fail(st.error());
  if (auto st = fs::writeAtomically(r.tmpBase + ".txt", text, 0644); !st) return fail(st.error());
  if (r.job.Timestamps) {
    const auto segs = output::ParseWhisperJSONText(whole).value_or(std::vector<output::Segment>{});
    const auto cues = output::LayOutCues(segs, r.job.MaxLineChars);
    if (auto st = fs::writeAtomically(r.tmpBase + ".srt", output::SrtText(cues), 0644); !st) return fail(st.error());
    if (auto st = fs::writeAtomically(r.tmpBase + ".vtt", output::VttText(cues), 0644); !st) return fail(st.error());
  }

  // The first part's report stands for all of them.
  const std::string ranOn = runs[0].ranOn.describe();
  int threads = 0;
  for (std::size_t i = 0; i < n; ++i) threads += r.plan.threadsOf(static_cast<int>(i));
  const std::string side = std::to_string(n) + " parts side by side";
  if (ranOn.starts_with("CPU")) return "CPU, " + std::to_string(threads) + " threads in " + side;
  return ranOn.empty() ? ranOn : ranOn + ", " + side;
}

}  // namespace lq::engine::whispercpp

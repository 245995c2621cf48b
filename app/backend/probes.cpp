// Reading the facts of the files the user hands over: one at a time for ProbeMedia, and
// side by side for a batch, several files to a tool run, each reported as soon as its
// run has ended. Every run holds one of a fixed number of slots, so however many files
// arrive at once, no more tools run than there are processors.
#include <algorithm>
#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/backend/state.hpp"
#include "core/media/extensions.hpp"
#include "platform/cpu.hpp"
#include "platform/fs.hpp"
#include "platform/random.hpp"

namespace lq::backend {

std::ptrdiff_t App::State::probeLimit() {
  static const std::ptrdiff_t n = std::max<std::ptrdiff_t>(1, static_cast<std::ptrdiff_t>(cpu::allowedCpus().size()));
  return n;
}

namespace {
// A batch's files go to the tool at most this many to a run: enough that its start-up
// no longer dominates, few enough that each file is listed soon after it is read.
constexpr std::size_t kRunFiles = 16;

// What the page is told of a file the tool has read.
Result<MediaInfo> probed(const std::string& path, std::int64_t size, Result<media::MediaFacts> facts) {
  if (!facts) return fail(facts.error());
  // Refused now rather than after a queue run: there is nothing to transcribe.
  if (facts->sound.empty()) return fail(media::NoSoundTrack(path));
  return MediaInfo{path, path::base(path), size, facts->durationMs, static_cast<int>(facts->sound.size())};
}

Result<std::int64_t> sizeOf(const std::string& path) {
  auto size = fs::fileSize(path);
  if (!size) {
    const Error& e = size.error();
    return fail(e.problem() == Problem::None ? e.withProblem(Problem::Unreadable) : e);
  }
  return *size;
}
}  // namespace

// Holds one of the slots while it lives.
struct App::State::ProbeSlot {
  std::counting_semaphore<>& s;
  explicit ProbeSlot(std::counting_semaphore<>& slots) : s(slots) { s.acquire(); }
  ~ProbeSlot() { s.release(); }
};

Result<MediaInfo> App::State::probe(const std::string& path) {
  const Context& ctx = context();
  const std::int64_t size = LQ_TRY(sizeOf(path));
  Result<media::MediaFacts> facts;
  {
    ProbeSlot slot(probeSlots);
    facts = ffmpeg.Probe(ctx, path);
  }
  return probed(path, size, std::move(facts));
}

void App::State::probeBatch(const std::string& batch, const std::vector<std::string>& paths) {
  const Context& ctx = context();
  const auto slots = static_cast<std::size_t>(probeLimit());
  auto report = [&](const std::string& path, Result<MediaInfo> info) {
    MediaProbed out{batch, path, std::nullopt, "", ""};
    if (info) {
      out.Info = std::move(*info);
    } else {
      out.Error = info.error().message();
      out.Kind = problemName(info.error().problem());
    }
    try {
      emit(contract::event::MediaProbed, out);
    } catch (const std::exception& e) {
      logError(std::string("probe of a file not sent: ") + e.what());
    }
  };
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      // A share of what is left for each slot, so a small batch is read in one round of
      // runs and the last files of a large one are spread over the slots.
      const std::size_t taken = next.load();
      if (taken >= paths.size()) return;
      const std::size_t want = std::clamp<std::size_t>((paths.size() - taken + slots - 1) / slots, 1, kRunFiles);
      const std::size_t from = next.fetch_add(want);
      if (from >= paths.size()) return;
      const std::size_t to = std::min(paths.size(), from + want);
      std::vector<std::string> run;
      std::vector<std::int64_t> sizes;
      for (std::size_t i = from; i < to; ++i) {
        auto size = sizeOf(paths[i]);
        if (!size) {
          report(paths[i], fail(size.error()));
          continue;
        }
        run.push_back(paths[i]);
        sizes.push_back(*size);
      }
      if (run.empty()) continue;
      ProbeSlot slot(probeSlots);
      ffmpeg.ProbeEach(ctx, run, [&](std::size_t i, Result<media::MediaFacts> facts) {
        report(run[i], probed(run[i], sizes[i], std::move(facts)));
      });
    }
  };
  {
    const auto n = std::min<std::size_t>(paths.size(), slots);
    std::vector<std::jthread> probers;
    for (std::size_t i = 1; i < n; ++i) probers.emplace_back(work);
    work();
  }
  emit(contract::event::MediaProbesDone, MediaProbesDone{batch});
}

Result<std::string> App::ProbeMediaFiles(std::vector<std::string> paths) {
  if (s_->closing.load()) return fail("the program is quitting");
  s_->context();
  auto drawn = sys::newUUID();
  if (!drawn) return fail("no random source for a batch id");
  std::string batch = std::move(*drawn);
  LQ_TRY(s_->startWorker([s = s_.get(), batch, paths = std::move(paths)] { s->probeBatch(batch, paths); }));
  return batch;
}

std::vector<std::string> App::MediaExtensions() {
  std::vector<std::string> out;
  for (auto e : media::AcceptedExtensions()) out.emplace_back(e);
  return out;
}

}  // namespace lq::backend

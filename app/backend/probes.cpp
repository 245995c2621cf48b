// Reading the facts of the files the user hands over: one at a time for ProbeMedia, and
// side by side for a batch, each file reported as soon as it is read. Every probe holds
// one of a fixed number of slots, so however many files arrive at once, no more tools
// run than there are processors.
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

Result<MediaInfo> App::State::probe(const std::string& path) {
  const Context& ctx = context();
  MediaInfo info{path, path::base(path), 0, 0};
  auto size = fs::fileSize(path);
  if (!size) {
    const Error& e = size.error();
    return fail(e.problem() == Problem::None ? e.withProblem(Problem::Unreadable) : e);
  }
  info.SizeBytes = *size;
  Result<media::MediaFacts> facts;
  {
    probeSlots.acquire();
    struct Release {
      std::counting_semaphore<>& s;
      ~Release() { s.release(); }
    } release{probeSlots};
    facts = ffmpeg.Probe(ctx, path);
  }
  if (!facts) return fail(facts.error());
  // Refused now rather than after a queue run: there is nothing to transcribe.
  if (facts->sound.empty()) return fail(media::NoSoundTrack(path));
  info.DurationMs = facts->durationMs;
  info.SoundTracks = static_cast<int>(facts->sound.size());
  return info;
}

void App::State::probeBatch(const std::string& batch, const std::vector<std::string>& paths) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) {
      MediaProbed out{batch, paths[i], std::nullopt, "", ""};
      auto info = probe(paths[i]);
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
    }
  };
  {
    const auto n = std::min<std::size_t>(paths.size(), static_cast<std::size_t>(probeLimit()));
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

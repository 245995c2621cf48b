// Runs the files through the engine, --jobs at a time, each job's queues drained by a
// thread of its own into one inbox the main thread reports from.
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "app/backend/leftovers.hpp"
#include "app/backend/queue_plan.hpp"
#include "app/cli/commands.hpp"
#include "app/cli/exports.hpp"
#include "core/models/models.hpp"
#include "platform/fs.hpp"

namespace lq::cli {

namespace {

using Clock = std::chrono::steady_clock;

struct Finished {
  std::optional<engine::Result> result;
  std::optional<Error> error;
  std::vector<std::string> exports;  // --format's files
};
struct Message {
  int id = 0;
  std::variant<engine::Event, Finished> what;
};

class Inbox {
 public:
  void post(Message m) {
    {
      std::lock_guard lk(mu_);
      q_.push_back(std::move(m));
    }
    cv_.notify_one();
  }
  // Waits up to `wait` for at least one message; wakes early on wake().
  std::deque<Message> take(std::chrono::milliseconds wait) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, wait, [&] { return !q_.empty() || woken_; });
    woken_ = false;
    return std::exchange(q_, {});
  }
  void wake() {
    {
      std::lock_guard lk(mu_);
      woken_ = true;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Message> q_;
  bool woken_ = false;
};

// Receives one job's three queues until each is closed, then writes the exports of a
// finished file; the outcome goes last.
void drain(const engine::Queues& q, int id, const TranscribeArgs& args, Inbox& inbox) {
  Finished f;
  Select sel;
  sel.add<engine::Event>(q.events, [&](std::optional<engine::Event> e) {
    if (e) inbox.post({id, std::move(*e)});
  });
  sel.add<engine::Result>(q.results, [&](std::optional<engine::Result> r) {
    if (r) f.result = std::move(*r);
  });
  sel.add<Error>(q.errors, [&](std::optional<Error> e) {
    if (e) f.error = std::move(*e);
  });
  while (sel.step()) {
  }
  if (f.result && !args.formats.empty()) {
    if (auto paths = writeExports(args.files[id], *f.result, args.formats, args.maxLineChars))
      f.exports = std::move(*paths);
    else
      f.error = Error::wrap("the transcript is written (" + f.result->TextPath + ") but not in the other formats: " +
                                paths.error().message(),
                            paths.error());
  }
  inbox.post({id, std::move(f)});
}

// A model the run cannot start without: refused before any file is touched.
std::optional<std::string> missingModel(const tools::Resolver& tools, const std::string& name) {
  if (tools.ModelPath(name)) return std::nullopt;
  if (models::Find(name))
    return "the model " + name + " is not installed; download it with: lumenquill models download " + name;
  return "there is no model called " + name + "; lumenquill models list shows them";
}

}  // namespace

int transcribe(const Context& ctx, const engine::Engine& engine, const tools::Resolver& tools,
               const TranscribeArgs& args, const Streams& io) {
  if (auto missing = missingModel(tools, args.model)) {
    std::fprintf(io.err, "lumenquill: %s\n", missing->c_str());
    return models::Find(args.model) ? kExitFailed : kExitUsage;
  }
  // A window starting meanwhile clears the temporary folders no live instance owns;
  // this claim tells it that ours are in use.
  auto instance = backend::claimInstance(fs::tempDir());

  const Style style = args.json ? Style::Json : io.terminal ? Style::Bars : Style::Lines;
  Report report(io, style, args.quiet);
  const auto began = Clock::now();
  const int n = static_cast<int>(args.files.size());
  const std::string runId = "cli-" + std::to_string(::getpid()) + "-";

  Inbox inbox;
  // Wake the loop at once on Ctrl+C instead of at its next tick.
  std::stop_callback onCancel(ctx.token(), [&inbox] { inbox.wake(); });
  std::vector<std::jthread> threads;
  Counts counts;
  int next = 0, running = 0;
  // Each place of the plan has its threads; a lone file takes what is idle when it starts.
  std::vector<std::int64_t> places{0};
  if (args.jobs != 1 && n > 1) {
    auto plan = backend::PlanQueue(backend::MachineNow(), backend::RecognitionMemory(tools, args.model), n, args.jobs);
    if (plan.Threads.size() > 1) places = plan.Threads;
  }
  std::vector<int> placeOf(n, -1);
  std::vector<bool> taken(places.size(), false);

  while (true) {
    for (std::size_t place = 0; place < places.size() && !ctx.canceled() && next < n; ++place) {
      if (taken[place]) continue;
      const int id = next++;
      taken[place] = true;
      placeOf[id] = static_cast<int>(place);
      engine::Job job{.InputPath = args.files[id],
                      .Language = args.language,
                      .ModelName = args.model,
                      .Translate = args.translate,
                      .Timestamps = args.subtitles,
                      .OutputDir = args.outputDir,
                      .MaxLineChars = args.subtitles ? args.maxLineChars : 0,
                      .SkipSilence = args.skipSilence,
                      .QuickDecoding = args.quickDecoding,
                      .Threads = static_cast<int>(places[place])};
      report.started(id, args.files[id]);
      engine::Queues q = engine.Transcribe(ctx, runId + std::to_string(id), std::move(job));
      threads.emplace_back([q, id, &args, &inbox] { drain(q, id, args, inbox); });
      ++running;
    }
    if (running == 0) break;
    for (auto& m : inbox.take(std::chrono::milliseconds(250))) {
      if (auto* e = std::get_if<engine::Event>(&m.what)) {
        report.progress(m.id, *e);
        continue;
      }
      auto& f = std::get<Finished>(m.what);
      --running;
      taken[placeOf[m.id]] = false;
      if (f.result && !f.error) {
        ++counts.done;
        report.done(m.id, *f.result, f.exports);
      } else if (f.error && f.error->canceled()) {
        ++counts.canceled;
        report.canceled(m.id);
      } else {
        ++counts.failed;
        report.failed(m.id, f.error ? *f.error : Error("the job ended without an outcome"));
      }
    }
    report.tick();
  }
  threads.clear();  // every drain has posted its outcome, so these joins are immediate
  counts.notStarted = n - next;
  const int status = ctx.canceled() ? kExitCanceled : counts.failed ? kExitFailed : kExitOk;
  report.summary(counts, Clock::now() - began, status);
  return status;
}

}  // namespace lq::cli

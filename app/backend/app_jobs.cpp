// Transcription jobs: each on a worker of its own, its engine events relayed to the page.
#include <exception>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/backend/output_folder.hpp"
#include "app/backend/state.hpp"
#include "platform/random.hpp"

namespace lq::backend {

namespace {

template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

}  // namespace

void App::State::runJob(const std::string& id, Registry::Entry& entry, const TranscribeJob& req) {
  // The entry goes before the final event is emitted, so a page that reacts to that
  // event finds the registry already without it.
  const Context& jobCtx = entry.context();
  auto unregister = [&] { entry.release(); };
  std::shared_ptr<Chan<engine::Event>> events;
  bool drained = false;
  ScopeExit cleanup([&] {
    if (events && !drained) {
      // Leaving early (an emit threw): stop the engine and let it finish its clean-up.
      jobCtx.cancel();
      while (events->recv()) {
      }
    }
  });

  auto failed = [&](const Error& e) {
    unregister();
    if (jobCtx.canceled()) {
      emit(contract::event::TranscribeCanceled, TranscribeCanceled{id});
    } else {
      emit(contract::event::TranscribeError,
           TranscribeError{id, e.message(), std::string(problemName(e.problem()))});
    }
  };

  // Settled before any tool runs: a chosen folder gone or read-only fails the item in
  // plain words, instead of being made anew where the drive used to be.
  if (auto st = checkChosenFolder(req.OutputDir); !st) {
    failed(st.error());
    return;
  }
  engine::Job job{req.InputPath, req.Language, req.ModelName, req.Translate, req.Timestamps, req.OutputDir,
                  req.MaxLineChars, req.SkipSilence, req.QuickDecoding, static_cast<int>(req.Threads)};
  engine::Queues q;
  try {
    q = engine.Transcribe(jobCtx, id, std::move(job));
  } catch (const std::exception& e) {
    failed(Error(std::string("transcription failed: ") + e.what()));
    return;
  }
  events = q.events;

  bool done = false;
  {
    Select sel;
    sel.add<engine::Event>(q.events, [&](std::optional<engine::Event> e) {
      if (e) emit(contract::event::TranscribeProgress, TranscribeEvent{id, e->Stage, e->Message, e->Progress, e->MediaDoneMs, std::move(e->Segment)});
    });
    sel.add<engine::Result>(q.results, [&](std::optional<engine::Result> r) {
      if (!r) return;
      done = true;
      addOutputs({r->TextPath, r->JsonPath, r->SrtPath, r->VttPath});
      rememberWritten({r->TextPath, r->JsonPath, r->SrtPath, r->VttPath});
      unregister();
      emit(contract::event::TranscribeResult,
           TranscribeResult{id, std::move(r->Text), std::move(r->TextPath), std::move(r->SrtPath), std::move(r->VttPath),
                            std::move(r->JsonPath), r->DurationMs, std::move(r->Segments), std::move(r->RanOn),
                             std::move(r->Repeats), r->SoundTrack, r->SoundTracks, std::move(r->SoundTrackLanguage)});
    });
    sel.add<Error>(q.errors, [&](std::optional<Error> e) {
      if (!e) return;
      done = true;
      failed(*e);
    });
    while (!done && sel.step()) {
    }
  }
  // An engine that closes everything without an outcome would otherwise leave the
  // page waiting for this job forever.
  if (!done) failed(Error("transcription ended without a result"));

  // The engine may still be sending (its final "done" report); it finishes only once
  // the event queue has room, so read it to its close and drop what comes.
  while (q.events->recv()) {
  }
  drained = true;
}

Result<std::string> App::StartTranscription(TranscribeJob job) {
  if (s_->closing.load()) return fail("the program is quitting");
  const Context& parent = s_->context();
  auto drawn = sys::newUUID();
  if (!drawn) return fail("no random source for a job ID");
  std::string id = std::move(*drawn);
  auto entry = s_->jobs.add(id, parent, job.ModelName);
  if (!entry) return fail("job id " + id + " is already running");
  // A worker that cannot start takes the entry down with it.
  LQ_TRY(s_->startWorker(
      [s = s_.get(), id, e = std::move(*entry), job = std::move(job)]() mutable { s->runJob(id, e, job); }));
  return id;
}

void App::CancelTranscription(const std::string& id) { s_->jobs.cancel(id); }

Result<QueuePlan> App::PlanQueue(const QueueRequest& request) {
  const auto machine = s_->machineOverride ? *s_->machineOverride : MachineNow();
  return backend::PlanQueue(machine, RecognitionMemory(s_->tools, request.ModelName),
                            static_cast<int>(request.Waiting), static_cast<int>(request.FilesAtOnce));
}

}  // namespace lq::backend

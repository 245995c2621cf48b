// Runs one transcription job and prints every event and the outcome as JSON lines.
// Ctrl-C (or SIGTERM) cancels the job; the outcome is still printed.
//
//   lq-transcribe INPUT MODEL [--language L] [--translate] [--timestamps] [--output-dir D] [--quiet]
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/engine/whispercpp/whispercpp.hpp"
#include "platform/utf8.hpp"

using namespace lq;
using nlohmann::json;

namespace {
std::string clean(const std::string& s) { return utf8::sanitize(s); }

int usage() {
  std::cerr << "usage: lq-transcribe INPUT MODEL [--language L] [--translate] [--timestamps] [--output-dir D] "
               "[--quiet]\n";
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  engine::Job job{.InputPath = argv[1], .ModelName = argv[2]};
  bool quiet = false;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--translate") {
      job.Translate = true;
    } else if (a == "--timestamps") {
      job.Timestamps = true;
    } else if (a == "--quiet") {
      quiet = true;  // only the outcome
    } else if ((a == "--language" || a == "--output-dir") && i + 1 < argc) {
      (a == "--language" ? job.Language : job.OutputDir) = argv[++i];
    } else {
      return usage();
    }
  }

  // Signals go to one waiting thread, never to a handler, so cancelling is an
  // ordinary call. Children get a clean mask of their own.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  Context ctx = Context::background().child();
  std::thread([sigs, ctx] {
    int sig = 0;
    sigwait(&sigs, &sig);
    ctx.cancel();
  }).detach();

  tools::Resolver resolver;
  media::FFmpeg ffmpeg = media::NewFFmpeg(resolver);
  engine::whispercpp::WhisperCpp eng = engine::whispercpp::NewWhisperCpp(resolver, ffmpeg);
  engine::Queues q = eng.Transcribe(ctx, "cli-" + std::to_string(::getpid()), job);

  int status = 1;
  auto print = [](const json& j) { std::cout << j.dump() << "\n" << std::flush; };
  Select sel;
  sel.add<engine::Event>(q.events, [&](std::optional<engine::Event> e) {
    if (e && !quiet)
      print({{"event", "progress"}, {"stage", e->Stage}, {"message", clean(e->Message)}, {"progress", e->Progress}});
  });
  sel.add<engine::Result>(q.results, [&](std::optional<engine::Result> r) {
    if (!r) return;
    json segs = json::array();
    for (auto& s : r->Segments) segs.push_back({{"startMs", s.StartMs}, {"endMs", s.EndMs}, {"text", clean(s.Text)}});
    print({{"event", "result"},    {"text", clean(r->Text)},  {"textPath", r->TextPath}, {"jsonPath", r->JsonPath},
           {"srtPath", r->SrtPath}, {"vttPath", r->VttPath}, {"durationMs", r->DurationMs}, {"ranOn", clean(r->RanOn)},
           {"segments", segs}});
    status = 0;
  });
  sel.add<Error>(q.errors, [&](std::optional<Error> e) {
    if (!e) return;
    print({{"event", ctx.canceled() ? "canceled" : "error"}, {"error", clean(e->message())}});
    status = ctx.canceled() ? 130 : 1;
  });
  while (sel.step()) {
  }
  return status;
}

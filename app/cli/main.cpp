// lumenquill-cli: the command line beside the window, started as `lumenquill transcribe …`
// or `lumenquill models …`. It touches no display and no session bus; it shares with a
// running window only the model folder and the files both write.
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/args.hpp"
#include "app/cli/commands.hpp"
#include "core/engine/whispercpp/whispercpp.hpp"
#include "core/media/ffmpeg.hpp"
#include "core/tools/resolver.hpp"

using namespace lq;

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  auto cmd = cli::parse(words);
  if (!cmd) {
    std::fprintf(stderr, "lumenquill: %s\nTry 'lumenquill --help'.\n", cmd.error().message().c_str());
    return cli::kExitUsage;
  }
  if (cmd->kind == cli::Command::Kind::Help) {
    std::fputs(cmd->helpText.c_str(), stdout);
    return cli::kExitOk;
  }

  // Signals go to one waiting thread, so cancelling is an ordinary call: the first
  // Ctrl+C (or SIGTERM) cancels and lets the engine clean up, a second ends the program
  // at once (its tools die with it). Children start with a clean mask of their own.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGUSR1);  // ends the waiting thread
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  ::signal(SIGPIPE, SIG_IGN);  // a closed pipe fails the write, not the run
  Context ctx = Context::background().child();
  std::thread signals([sigs, ctx] {
    for (int seen = 0;;) {
      int sig = 0;
      sigwait(&sigs, &sig);
      if (sig == SIGUSR1) return;
      if (++seen > 1) std::_Exit(cli::kExitCanceled);
      ctx.cancel();
    }
  });

  cli::Streams io;
  io.terminal = ::isatty(STDOUT_FILENO) == 1;
  if (winsize ws{}; io.terminal && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
    io.columns = ws.ws_col;

  tools::Resolver tools;
  int status;
  if (cmd->kind == cli::Command::Kind::Transcribe) {
    media::FFmpeg ffmpeg = media::NewFFmpeg(tools);
    engine::whispercpp::WhisperCpp engine = engine::whispercpp::NewWhisperCpp(tools, ffmpeg);
    status = cli::transcribe(ctx, engine, tools, cmd->transcribe, io);
  } else {
    status = cli::models(ctx, tools, cmd->models, io);
  }
  pthread_kill(signals.native_handle(), SIGUSR1);
  signals.join();
  return status;
}

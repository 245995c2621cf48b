// Lumenquill: transcribes audio and video on this machine. Builds the backend once, hands
// it to the desktop shell and runs the shell until the window closes.
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/backend/app.hpp"
#include "app/backend/bindings.hpp"
#include "core/engine/whispercpp/whispercpp.hpp"
#include "core/media/ffmpeg.hpp"
#include "core/tools/resolver.hpp"
#include "platform/fs.hpp"
#include "platform/shell/page.hpp"
#include "platform/shell/shell.hpp"

namespace {

// `lumenquill transcribe …` and `lumenquill models …` are the command line beside this
// program; it is handed the words before anything of the desktop starts.
void runCommandLine(char** argv) {
  auto self = lq::sys::executablePath();
  const std::string cli = self ? lq::path::join({lq::path::dir(*self), "lumenquill-cli"}) : "";
  if (!cli.empty()) ::execv(cli.c_str(), argv);
  std::fprintf(stderr, "lumenquill: the command line (%s) cannot start: %s\n", cli.c_str(),
               self ? std::strerror(errno) : self.error().message().c_str());
  std::exit(EXIT_FAILURE);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view first = argv[1];
    if (first == "transcribe" || first == "models" || first == "--help" || first == "-h") runCommandLine(argv);
  }
  // Never destroyed: every worker is joined before main returns, but the objects are
  // the program's own for as long as it runs.
  static auto* const tools = new lq::tools::Resolver();
  static auto* const ffmpeg = new lq::media::FFmpeg(lq::media::NewFFmpeg(*tools));
  static auto* const engine = new lq::engine::whispercpp::WhisperCpp(lq::engine::whispercpp::NewWhisperCpp(*tools, *ffmpeg));
  static auto* const app = lq::backend::NewApp(*engine, *tools, *ffmpeg).release();

  g_set_prgname("lumenquill");
  g_set_application_name("Lumenquill");

  lq::shell::ShellOptions opts;
  opts.applicationId = "io.github.lumenquill.Lumenquill";
  opts.title = "Lumenquill";
  opts.width = 1100;
  opts.height = 750;
  opts.page = lq::shell::appPage();
  opts.bindings = lq::backend::Bindings(*app);
  opts.onStartup = [](const lq::Context& ctx, lq::shell::Window& window) {
    app->Startup(ctx, window);
    app->RemoveLeftovers();
  };
  // Files to open: given by the desktop's "Open With" or a terminal, or handed over by a
  // second launch.
  opts.args.assign(argv, argv + argc);
  opts.onOpen = [](std::vector<std::string> paths) { app->OpenFiles(std::move(paths)); };
  opts.mediaFile = [](std::string_view handle) { return app->MediaFile(handle); };
  opts.onDrop = [](const std::vector<std::string>& paths) { app->OfferFiles(paths); };

  // Closing while work runs asks first; once closed, everything is cancelled and its
  // clean-up (tool processes, temporary folders) waited for, a few seconds at most.
  opts.busy = [] { return app->RunningSummary(); };
  opts.unsaved = [] { return app->UnsavedSummary(); };
  bool workEnded = true;
  opts.onClosed = [&workEnded] { workEnded = app->Shutdown(std::chrono::seconds(5)); };

  auto status = lq::shell::RunShell(std::move(opts));
  if (!status) std::fprintf(stderr, "lumenquill: %s\n", status.error().message().c_str());
  if (!workEnded) std::fputs("lumenquill: work still running 5 s after the window closed\n", stderr);
  if (!workEnded || !status) {
    // Threads may still run: the static objects they use must not be destroyed under
    // them, so the process ends without running destructors.
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
  }
  return EXIT_SUCCESS;
}

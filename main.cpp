// Lumenquill: transcribes audio and video on this machine. Builds the backend once, hands
// it to the desktop shell and runs the shell until the window closes.
#include <glib.h>

#include <cstdio>
#include <cstdlib>

#include "app/backend/app.hpp"
#include "app/backend/bindings.hpp"
#include "core/engine/whispercpp/whispercpp.hpp"
#include "core/media/ffmpeg.hpp"
#include "core/tools/resolver.hpp"
#include "platform/gtk_shell/page.hpp"
#include "platform/gtk_shell/shell.hpp"
#include "platform/gtk_shell/updater.hpp"

int main(int argc, char** argv) {
  lq::shell::StartUpdater();

  // Never destroyed: jobs and downloads still running when the window closes keep using
  // them until the process ends.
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
  opts.onStartup = [](const lq::Context& ctx, lq::shell::Window& window) { app->Startup(ctx, window); };
  // Files to open: given by the desktop's "Open With" or a terminal, or handed over by a
  // second launch.
  opts.args.assign(argv, argv + argc);
  opts.onOpen = [](std::vector<std::string> paths) { app->OpenFiles(std::move(paths)); };
  opts.mediaFile = [](std::string_view handle) { return app->MediaFile(handle); };
  opts.onDrop = [](const std::vector<std::string>& paths) { app->OfferFiles(paths); };

  if (auto status = lq::shell::RunShell(std::move(opts)); !status) {
    std::fprintf(stderr, "%s\n", status.error().message().c_str());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

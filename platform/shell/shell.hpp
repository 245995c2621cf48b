#pragma once
// The desktop shell as the program sees it, whatever toolkit draws it (GTK 3 + WebKitGTK
// 4.1 on Linux, in platform/gtk_shell): one window with a web view that shows the embedded
// page, routes the page's calls to bound methods, carries named events to the page and
// hands it dropped files.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/shell/binding.hpp"
#include "platform/shell/page.hpp"
#include "platform/shell/window.hpp"

namespace lq::shell {

// The file a media handle names, or nothing; called on the media server's thread.
using MediaResolver = std::function<std::optional<std::string>(std::string_view handle)>;

struct ShellOptions {
  // The desktop's name for the program (reverse DNS). With one, the program runs once per
  // session: a second launch raises the first one's window and returns at once. Without,
  // every run stands alone.
  std::string applicationId;
  // The program's command line, its name first. The arguments after it name files to open
  // (from the file manager's "Open With", a drop on the launcher, a terminal); in a second
  // instance they go to the first one.
  std::vector<std::string> args;
  std::string title;
  int width = 800;
  int height = 600;
  // The page's methods; each runs on a worker thread, never on the main thread.
  std::vector<Binding> bindings;
  // Called once, on a thread of its own, after the window opens and before the page loads.
  // The window lives until the process ends, so workers that keep emitting after it has
  // closed stay safe (their events are dropped).
  std::function<void(const Context&, Window&)> onStartup;
  // Files handed to the program, at start or while it runs: on the main thread, after
  // onStartup, the window raised, as absolute paths. Locations that are no local file are
  // left out, as drops leave them out.
  std::function<void(std::vector<std::string> paths)> onOpen;
  // What still runs, for the question before the window closes (the close button,
  // Ctrl+Q): "1 transcription and 1 download are in progress". Empty when nothing does:
  // the window then closes at once. Asked on the main thread.
  std::function<std::string()> busy;
  // Corrections not yet saved, asked beside busy: a whole sentence ("Corrections to 1
  // transcript are not saved…"), or empty.
  std::function<std::string()> unsaved;
  // Once on the main thread after the window has closed, before RunShell waits (a few
  // seconds at most) for the page's calls still running: stop the work here that they
  // may wait on.
  std::function<void()> onClosed;
  // Must refer to storage that outlives the call (the embedded arrays do).
  EmbeddedPage page;
  // The files the page's player may load, by handle. Unset: no media is served and the
  // page's media base is empty.
  MediaResolver mediaFile;
  // Paths dropped on the window, on the main thread, before the page gets them.
  std::function<void(const std::vector<std::string>&)> onDrop;
};

// Runs the window on the calling thread, which becomes the toolkit's main thread, until the
// window closes and the page's calls have ended (a failure names those still running
// after a few seconds); in a second instance, only until the first has been told to raise its
// window. Fails at once, before any window, when the page has no index.html or no
// display can be opened.
Status RunShell(ShellOptions opts);

// A line at error level in the shell's log (standard error); never aborts the program.
void logError(std::string_view line);

}  // namespace lq::shell

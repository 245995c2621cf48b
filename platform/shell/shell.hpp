#pragma once
// The desktop shell on GTK 3 + WebKitGTK 4.1: one window with a web view that shows the
// embedded page, routes the page's calls to bound methods, carries named events to the
// page and hands it dropped files.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/backend/bindings.hpp"
#include "app/backend/shell.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/shell/page.hpp"

namespace lq::shell {

// What the start-up hook is handed. The object lives until the process ends, so workers
// that keep emitting after the window has closed stay safe (their events are dropped).
class Window : public backend::Shell {
 public:
  // The end of the shell's drop path: a real drop on the web view arrives here, as do
  // tests, since GTK 3 cannot fake a drag. (x, y) are in the view's CSS pixels. The
  // page's file-drop hook sees the drop only when (x, y) lies on a drop target. Any thread.
  virtual void DeliverDrop(int x, int y, std::vector<std::string> paths) = 0;
  // A drag hovering at (x, y), or leaving the view: the page marks the target under it.
  virtual void DeliverDragMotion(int x, int y) = 0;
  virtual void DeliverDragLeave() = 0;
  // Closes the window; RunShell then returns. Any thread.
  virtual void Quit() = 0;
};

struct ShellOptions {
  std::string title;
  int width = 800;
  int height = 600;
  // The page's methods; each runs on a worker thread, never on the main thread.
  std::vector<backend::Binding> bindings;
  // Called once, on a thread of its own, after the window opens and before the page loads.
  std::function<void(const Context&, Window&)> onStartup;
  // Must refer to storage that outlives the call (the embedded arrays do).
  EmbeddedPage page;
};

// Runs the window on the calling thread, which becomes GTK's main thread, until the
// window closes. Fails at once, before any window, when the page has no index.html or no
// display can be opened.
Status RunShell(ShellOptions opts);

// A line at error level in GLib's log (standard error); never aborts the program.
void logError(std::string_view line);

}  // namespace lq::shell

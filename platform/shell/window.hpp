#pragma once
// The window as the code behind the page sees it: events to the page, the error log, the
// open, save and folder dialogs. The shell implements it; tests use an in-memory one.
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.hpp"

namespace lq::shell {

struct FileFilter {
  std::string DisplayName;  // "Media files"
  std::string Pattern;      // "*.mp3;*.wav" — patterns separated by ";"
};

struct OpenDialogOptions {
  std::string Title;
  std::vector<FileFilter> Filters;
  bool Multiple = false;
};

struct SaveDialogOptions {
  std::string Title;
  std::string Folder;         // shown first; empty: the dialog's own choice
  std::string SuggestedName;  // the name offered, as it will be written
  // The formats to choose from, one filter each; the answer says which was chosen.
  std::vector<FileFilter> Formats;
  std::size_t InitialFormat = 0;
};

struct SaveChoice {
  std::string Path;  // empty when the user cancelled
  std::size_t Format = 0;  // index into SaveDialogOptions::Formats
};

class Window {
 public:
  virtual ~Window() = default;
  // Callable from any thread; each thread's events reach the page in emission order.
  virtual void Emit(const std::string& name, const nlohmann::json& payload) = 0;
  // One line at error level in the program's log.
  virtual void LogError(const std::string& line) = 0;
  // Shows the system's open dialog attached to the main window and blocks the calling
  // thread (never the main thread) until it closes. Empty list when the user cancels.
  virtual Result<std::vector<std::string>> OpenFileDialog(const OpenDialogOptions& opts) = 0;
  // The system's save dialog, as OpenFileDialog blocks: asks before replacing a file.
  virtual Result<SaveChoice> SaveFileDialog(const SaveDialogOptions& opts) {
    (void)opts;
    return fail("this window has no save dialog");
  }
  // The system's dialog for choosing a folder; empty when the user cancels.
  virtual Result<std::string> FolderDialog(const std::string& title) {
    (void)title;
    return fail("this window has no folder dialog");
  }
  // Closes the window; RunShell then returns. Any thread.
  virtual void Quit() = 0;
  // A desktop notification, shown only while the window is not focused; activating it
  // raises the window. Any thread. Where the desktop has no notifications, nothing.
  virtual void Notify(const std::string& text) { (void)text; }
};

}  // namespace lq::shell

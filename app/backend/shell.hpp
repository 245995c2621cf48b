#pragma once
// What the backend service needs of the window: events, the error log, the open dialog.
// The desktop shell implements it; tests use an in-memory one.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace lq::backend {

struct FileFilter {
  std::string DisplayName;  // "Media files"
  std::string Pattern;      // "*.mp3;*.wav" — patterns separated by ";"
};

struct OpenDialogOptions {
  std::string Title;
  std::vector<FileFilter> Filters;
  bool Multiple = false;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Callable from any thread; each thread's events reach the page in emission order.
  virtual void Emit(const std::string& name, const nlohmann::json& payload) = 0;
  // One line at error level in the program's log.
  virtual void LogError(const std::string& line) = 0;
  // Shows the system's open dialog attached to the main window and blocks the calling
  // thread (never the main thread) until it closes. Empty list when the user cancels.
  virtual Result<std::vector<std::string>> OpenFileDialog(const OpenDialogOptions& opts) = 0;
};

}  // namespace lq::backend

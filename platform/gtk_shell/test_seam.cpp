/*
 * Passes a test's calls on a Window to the ShellWindow behind it by a reference cast, so a Window
 * of another class throws std::bad_cast before anything is delivered.
 */
#include "platform/gtk_shell/test_seam.hpp"

#include "platform/gtk_shell/shell_window.hpp"

namespace lq::shell::test_seam {

void DeliverDrop(Window& w, int x, int y, std::vector<std::string> paths) {
  dynamic_cast<ShellWindow&>(w).deliverDrop(x, y, std::move(paths));
}

void DeliverDragMotion(Window& w, int x, int y) { dynamic_cast<ShellWindow&>(w).deliverDragMotion(x, y); }

void DeliverDragLeave(Window& w) { dynamic_cast<ShellWindow&>(w).deliverDragLeave(); }

Result<std::string> Evaluate(Window& w, const std::string& script) {
  return dynamic_cast<ShellWindow&>(w).evaluateAndWait(script);
}

}  // namespace lq::shell::test_seam

#include "platform/gtk_shell/test_seam.hpp"

#include "platform/gtk_shell/shell_window.hpp"

namespace lq::shell::test_seam {

void DeliverDrop(Window& w, int x, int y, std::vector<std::string> paths) {
  dynamic_cast<ShellWindow&>(w).deliverDrop(x, y, std::move(paths));
}

void DeliverDragMotion(Window& w, int x, int y) { dynamic_cast<ShellWindow&>(w).deliverDragMotion(x, y); }

void DeliverDragLeave(Window& w) { dynamic_cast<ShellWindow&>(w).deliverDragLeave(); }

}  // namespace lq::shell::test_seam

#pragma once
// For tests only (library lq_shell_test_seam): the far end of the shell's drop path, since
// GTK 3 cannot fake a drag. A real drop on the web view arrives at the same place.
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/shell/window.hpp"

namespace lq::shell::test_seam {

// (x, y) are in the view's CSS pixels. The page's file-drop hook sees the drop only when
// (x, y) lies on a drop target. Any thread; w is the window the start-up hook was given.
void DeliverDrop(Window& w, int x, int y, std::vector<std::string> paths);
// A drag hovering at (x, y), or leaving the view: the page marks the target under it.
void DeliverDragMotion(Window& w, int x, int y);
void DeliverDragLeave(Window& w);
// The value of a script run in the page, as JSON; waits for it (not on the main thread).
Result<std::string> Evaluate(Window& w, const std::string& script);

}  // namespace lq::shell::test_seam

// Drag and drop onto the view: files dropped from other programs reach the page's drop
// hook with the point they were dropped at; the view itself never opens them.
#include "platform/gtk_shell/shell_window.hpp"

namespace lq::shell {

void ShellWindow::connectDrops(WebKitWebView* view) {
  GtkTargetEntry uriList = {const_cast<gchar*>("text/uri-list"), 0, 0};
  uriTargets_ = gtk_target_list_new(&uriList, 1);
  // With no default flags GTK answers nothing by itself, so the handlers below must set the drag
  // status, ask for the data and finish the drag.
  gtk_drag_dest_set(GTK_WIDGET(view), static_cast<GtkDestDefaults>(0), &uriList, 1, GDK_ACTION_COPY);
  g_signal_connect(view, "drag-motion", G_CALLBACK(onDragMotion), this);
  g_signal_connect(view, "drag-leave", G_CALLBACK(onDragLeave), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(onDragDrop), this);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(onDragDataReceived), this);
}

// Clearing the pointer makes a second call harmless.
void ShellWindow::disconnectDrops() {
  if (uriTargets_) gtk_target_list_unref(uriTargets_);
  uriTargets_ = nullptr;
}

// The script is built on the calling thread; on the main thread the host's onDrop hook runs before
// the page's script.
void ShellWindow::deliverDrop(int x, int y, std::vector<std::string> paths) {
  onMain([this, script = dropScript(x, y, paths), paths] {
    if (opts_ && opts_->onDrop) opts_->onDrop(paths);
    evaluate(script);
  });
}

void ShellWindow::deliverDragMotion(int x, int y) {
  onMain([this, script = dragScript(x, y)] { evaluate(script); });
}

void ShellWindow::deliverDragLeave() {
  onMain([this] { evaluate(dragLeaveScript()); });
}

// Drags are ours from the first motion on: stopping each signal before WebKit's own
// handler means the view never sees the data, so a dropped file is never opened by it.
gboolean ShellWindow::onDragMotion(GtkWidget* w, GdkDragContext* dc, gint x, gint y, guint time, gpointer p) {
  auto* self = static_cast<ShellWindow*>(p);
  g_signal_stop_emission_by_name(w, "drag-motion");
  // A drag that offers no URI list is refused with an empty action, yet still reported as handled.
  if (gtk_drag_dest_find_target(w, dc, self->uriTargets_) == GDK_NONE) {
    gdk_drag_status(dc, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  gdk_drag_status(dc, GDK_ACTION_COPY, time);
  // The status above is sent for each motion, but the page hears only of a changed point: two
  // motions at (10, 20) in a row evaluate one script.
  if (x != self->lastDragX_ || y != self->lastDragY_) {
    self->lastDragX_ = x;
    self->lastDragY_ = y;
    guarded("drag motion", [&] { self->deliverDragMotion(x, y); });
  }
  return TRUE;
}

void ShellWindow::onDragLeave(GtkWidget* w, GdkDragContext*, guint, gpointer p) {
  auto* self = static_cast<ShellWindow*>(p);
  g_signal_stop_emission_by_name(w, "drag-leave");
  // Forgets the last point, so a new drag entering where this one left is still reported. GTK also
  // emits drag-leave just before drag-drop, which is why the drop keeps its point in dropX_ and
  // dropY_.
  self->lastDragX_ = self->lastDragY_ = -1;
  guarded("drag leave", [&] { self->deliverDragLeave(); });
}

// A drop takes two steps: this one records the point and requests the data, and onDragDataReceived
// delivers the paths and finishes the drag. Without a usable target it finishes here as failed, so
// the source is not left waiting.
gboolean ShellWindow::onDragDrop(GtkWidget* w, GdkDragContext* dc, gint x, gint y, guint time, gpointer p) {
  auto* self = static_cast<ShellWindow*>(p);
  g_signal_stop_emission_by_name(w, "drag-drop");
  GdkAtom target = gtk_drag_dest_find_target(w, dc, self->uriTargets_);
  if (target == GDK_NONE) {
    gtk_drag_finish(dc, FALSE, FALSE, time);
    return TRUE;
  }
  // The flag and the point are set before the request, as the handler that receives the data reads
  // them.
  self->dropPending_ = true;
  self->dropX_ = x;
  self->dropY_ = y;
  gtk_drag_get_data(w, dc, target, time);
  return TRUE;
}

void ShellWindow::onDragDataReceived(GtkWidget* w, GdkDragContext* dc, gint, gint, GtkSelectionData* sd, guint,
                                     guint time, gpointer p) {
  auto* self = static_cast<ShellWindow*>(p);
  g_signal_stop_emission_by_name(w, "drag-data-received");
  // Only data requested by a drop counts, and clearing the flag lets each drop be delivered once.
  if (!self->dropPending_) return;
  self->dropPending_ = false;
  guarded("drop", [&] {
    std::vector<std::string> paths;
    const guchar* data = gtk_selection_data_get_data(sd);
    gint len = gtk_selection_data_get_length(sd);
    if (data && len > 0) paths = pathsFromUriList(std::string_view(reinterpret_cast<const char*>(data), len));
    // Missing data or a length of zero or less leaves paths empty, and the drop is reported as
    // failed. The first FALSE tells the source not to delete its files. This must precede the
    // delivery, which moves paths away.
    gtk_drag_finish(dc, !paths.empty(), FALSE, time);
    if (!paths.empty()) self->deliverDrop(self->dropX_, self->dropY_, std::move(paths));
  });
}

}  // namespace lq::shell

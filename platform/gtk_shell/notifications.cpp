// Desktop notifications through the application (GNotification): the desktop shows them,
// and activating one runs the application's "raise" action.
#include "platform/gtk_shell/shell_window.hpp"

namespace lq::shell {

void ShellWindow::Notify(const std::string& text) {
  onMain([this, text] {
    if (!app_ || !window_) return;
    // Someone looking at the window needs no message about it.
    if (gtk_window_is_active(GTK_WINDOW(window_))) return;
    GApplication* app = G_APPLICATION(app_);
    // Without an ID or a session bus there is no one to show it.
    if (!g_application_get_application_id(app) || !g_application_get_dbus_connection(app)) return;
    if (!g_action_map_lookup_action(G_ACTION_MAP(app), "raise")) {
      GSimpleAction* raise = g_simple_action_new("raise", nullptr);
      g_signal_connect(raise, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) {
                         auto* self = static_cast<ShellWindow*>(p);
                         if (self->window_) gtk_window_present(GTK_WINDOW(self->window_));
                       }),
                       this);
      g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(raise));
      g_object_unref(raise);
    }
    GNotification* n = g_notification_new(text.c_str());
    g_notification_set_default_action(n, "app.raise");
    // One at a time: a later run's message replaces an earlier one still showing.
    g_application_send_notification(app, "queue-finished", n);
    g_object_unref(n);
  });
}

}  // namespace lq::shell

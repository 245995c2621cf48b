// A bare web view to measure the program against: one window, an empty page whose only
// script posts one message, nothing else. Prints "t=<unix µs> call" when the message
// arrives, like the program's LUMENQUILL_SMOKE_LOG line for its first bound call.
// Options switch on one of the program's settings at a time, to find what costs what:
//   --sandbox  web process sandbox   --ephemeral  no website data on disk
//   --hw-never hardware acceleration policy NEVER
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

void onMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  using namespace std::chrono;
  long long t = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  std::fprintf(stderr, "bare: t=%lld call ready\n", t);
}

}  // namespace

int main(int argc, char** argv) {
  bool sandbox = false, ephemeral = false, hwNever = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--sandbox")) sandbox = true;
    else if (!std::strcmp(argv[i], "--ephemeral")) ephemeral = true;
    else if (!std::strcmp(argv[i], "--hw-never")) hwNever = true;
    else {
      std::fprintf(stderr, "usage: %s [--sandbox] [--ephemeral] [--hw-never]\n", argv[0]);
      return 2;
    }
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "cannot open a display\n");
    return 1;
  }
  WebKitWebContext* context = ephemeral ? webkit_web_context_new_ephemeral() : webkit_web_context_new();
  if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(onMessage), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "bench");
  WebKitSettings* settings = webkit_settings_new();
  if (hwNever) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                            "settings", settings, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 750);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, "<!doctype html><script>webkit.messageHandlers.bench.postMessage('ready')</script>",
                            "about:blank");
  gtk_main();
  return 0;
}

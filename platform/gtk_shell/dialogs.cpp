// The dialogs: the open dialog — a worker asks, the main thread shows the system's
// dialog, and the worker waits for the answer or for the window to close, which releases
// it — and the question before quitting while work runs.
#include "platform/gtk_shell/shell_window.hpp"

namespace lq::shell {

Result<std::vector<std::string>> ShellWindow::OpenFileDialog(const OpenDialogOptions& opts) {
  // The dialog needs the main loop that this thread would be blocking.
  if (std::this_thread::get_id() == mainThread_) return fail("the open dialog cannot be shown from the main thread");
  auto wait = std::make_shared<DialogWait>();
  {
    std::lock_guard lock(dialogMu_);
    if (closed_) return fail("the window is closed");
    dialogs_.push_back(wait);
  }
  onMain([this, opts, wait] { showDialog(opts, wait); });
  auto result = wait->wait();
  std::lock_guard reg(dialogMu_);
  std::erase(dialogs_, wait);
  return result;
}

void ShellWindow::showDialog(const OpenDialogOptions& opts, const std::shared_ptr<DialogWait>& wait) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(opts.Title.c_str(), window_ ? GTK_WINDOW(window_) : nullptr,
                                                             GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, opts.Multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_show_hidden(chooser, FALSE);
  gtk_file_chooser_set_create_folders(chooser, FALSE);
  for (const auto& f : opts.Filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.DisplayName.c_str());
    for (const auto& pattern : splitPatterns(f.Pattern)) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  auto* held = new std::shared_ptr<DialogWait>(wait);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
        auto& w = *static_cast<std::shared_ptr<DialogWait>*>(p);
        guarded("open dialog", [&] {
          std::vector<std::string> paths;
          if (response == GTK_RESPONSE_ACCEPT) {
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
            for (GSList* l = names; l; l = l->next) paths.emplace_back(static_cast<char*>(l->data));
            g_slist_free_full(names, g_free);
          }
          w->settle(std::move(paths));
        });
        w->settle(fail("the open dialog failed"));  // no-op once answered
        g_object_unref(d);
      }),
      held, [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<DialogWait>*>(p); },
      static_cast<GConnectFlags>(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void ShellWindow::askToQuit(const std::string& running) {
  if (quitDialog_) {
    gtk_window_present(GTK_WINDOW(quitDialog_));
    return;
  }
  const std::string title = opts_ && !opts_->title.empty() ? opts_->title : "the program";
  GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(window_),
                                        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Quit %s?", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s. Quitting stops %s.", running.c_str(),
                                           running.starts_with("1 ") && running.find(" and ") == std::string::npos
                                               ? "it"
                                               : "them");
  gtk_dialog_add_button(GTK_DIALOG(d), "_Keep Working", GTK_RESPONSE_CANCEL);
  GtkWidget* quit = gtk_dialog_add_button(GTK_DIALOG(d), "_Quit Anyway", GTK_RESPONSE_ACCEPT);
  gtk_style_context_add_class(gtk_widget_get_style_context(quit), "destructive-action");
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer p) {
                     auto* self = static_cast<ShellWindow*>(p);
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                     if (response != GTK_RESPONSE_ACCEPT) return;
                     self->quitConfirmed_ = true;
                     if (self->window_) gtk_widget_destroy(self->window_);
                   }),
                   this);
  // Also when the window goes first, taking the dialog with it.
  g_signal_connect(d, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     static_cast<ShellWindow*>(p)->quitDialog_ = nullptr;
                   }),
                   this);
  quitDialog_ = d;
  gtk_widget_show_all(d);
}

void ShellWindow::releaseDialogs() {
  std::vector<std::shared_ptr<DialogWait>> waits;
  {
    std::lock_guard lock(dialogMu_);
    waits.swap(dialogs_);
  }
  for (auto& w : waits) w->settle(fail("the window is closed"));
}

}  // namespace lq::shell

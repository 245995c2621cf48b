// The dialogs: the open, save and folder dialogs — a worker asks, the main thread shows the system's
// dialog, and the worker waits for the answer or for the window to close, which releases
// it — and the question before quitting while work runs.
#include "platform/gtk_shell/shell_window.hpp"

namespace lq::shell {

namespace {
// Builds a chooser filter that lets a file through when it matches at least one of the patterns
// split out of f.Pattern. The filter comes back with a floating reference, which
// gtk_file_chooser_add_filter takes over, so callers add it to a chooser and do not unref it.
GtkFileFilter* newFilter(const FileFilter& f) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, f.DisplayName.c_str());
  for (const auto& pattern : splitPatterns(f.Pattern)) gtk_file_filter_add_pattern(filter, pattern.c_str());
  return filter;
}

// Makes the chooser without showing it. The caller owns the returned reference; for dialogs shown
// through waitDialog, the response handler there drops it. A null parent gives a dialog tied to no
// window, and a null accept label leaves GTK's own label on the button.
GtkFileChooserNative* newChooser(GtkWidget* parent, const std::string& title, GtkFileChooserAction action,
                                 const char* accept) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent ? GTK_WINDOW(parent) : nullptr, action, accept, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // waitDialog reads the choice as file names, so the chooser is limited to files that have a
  // local path.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_show_hidden(chooser, FALSE);
  return dialog;
}
}  // namespace

// Runs make and shows its dialog on the main thread while the calling worker blocks in wait(). The
// wait is settled by the response handler below or by releaseDialogs, whichever comes first. A
// cancelled dialog is a success with no paths; an error means it could not be shown, failed or was
// released. The pointer what is kept, not copied, so it must outlive the dialog, as the callers'
// string literals do.
Result<DialogAnswer> ShellWindow::waitDialog(const char* what, std::function<GtkFileChooserNative*()> make) {
  // The dialog needs the main loop that this thread would be blocking.
  if (std::this_thread::get_id() == mainThread_)
    return fail(std::string("the ") + what + " cannot be shown from the main thread");
  auto wait = std::make_shared<DialogWait>();
  {
    // The check and the registration share one hold of the lock, so releaseDialogs cannot take the
    // list between them and miss this wait.
    std::lock_guard lock(dialogMu_);
    if (closed_) return fail("the window is closed");
    dialogs_.push_back(wait);
  }
  // The wait is captured as a shared pointer because the worker may be released and gone while the
  // dialog, or this queued step, still refers to it.
  onMain([wait, what, make = std::move(make)] {
    GtkFileChooserNative* dialog = make();
    struct Held {
      std::shared_ptr<DialogWait> wait;
      const char* what;
    };
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
          auto* held = static_cast<Held*>(p);
          guarded(held->what, [&] {
            DialogAnswer answer;
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
            // Escape, the cancel button and closing the dialog all skip this block and leave paths
            // empty, which the callers read as no choice.
            if (response == GTK_RESPONSE_ACCEPT) {
              GSList* names = gtk_file_chooser_get_filenames(chooser);
              for (GSList* l = names; l; l = l->next) answer.paths.emplace_back(static_cast<char*>(l->data));
              g_slist_free_full(names, g_free);
              // The chosen filter is the chosen format: its place in the dialog's list.
              if (GtkFileFilter* f = gtk_file_chooser_get_filter(chooser)) {
                // Only the list belongs to the caller here, the filters stay the chooser's, so
                // g_slist_free is enough. With three filters and the last one chosen, at is 2; a
                // filter that is not in the list gives -1 and leaves choice at its default.
                GSList* all = gtk_file_chooser_list_filters(chooser);
                const gint at = g_slist_index(all, f);
                g_slist_free(all);
                if (at >= 0) answer.choice = static_cast<std::size_t>(at);
              }
            }
            held->wait->settle(std::move(answer));
          });
          // Matters when the block above ended before its own settle: without an answer here the
          // worker would stay blocked.
          held->wait->settle(fail(std::string("the ") + held->what + " failed"));  // no-op once answered
          g_object_unref(d);
        }),
        new Held{wait, what}, [](gpointer p, GClosure*) { delete static_cast<Held*>(p); },
        static_cast<GConnectFlags>(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  // Waits without dialogMu_, so other dialogs can register and releaseDialogs can get in to end
  // this wait. Afterwards the erase finds nothing if releaseDialogs has already emptied the list.
  auto result = wait->wait();
  std::lock_guard reg(dialogMu_);
  std::erase(dialogs_, wait);
  return result;
}

// The options are captured by copy, since a worker released early returns while the main thread
// may still need them. An empty list means that the user cancelled.
Result<std::vector<std::string>> ShellWindow::OpenFileDialog(const OpenDialogOptions& opts) {
  auto answer = waitDialog("open dialog", [this, opts] {
    GtkFileChooserNative* dialog = newChooser(window_, opts.Title, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, opts.Multiple);
    gtk_file_chooser_set_create_folders(chooser, FALSE);
    for (const auto& f : opts.Filters) gtk_file_chooser_add_filter(chooser, newFilter(f));
    return dialog;
  });
  if (!answer) return fail(answer.error());
  return std::move(answer->paths);
}

// Filters are added in the order of opts.Formats, so the choice returned is an index into that
// vector. An InitialFormat of 1 preselects the second format; one past the end preselects none
// here.
Result<SaveChoice> ShellWindow::SaveFileDialog(const SaveDialogOptions& opts) {
  auto answer = waitDialog("save dialog", [this, opts] {
    GtkFileChooserNative* dialog = newChooser(window_, opts.Title, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    for (std::size_t i = 0; i < opts.Formats.size(); ++i) {
      GtkFileFilter* f = newFilter(opts.Formats[i]);
      gtk_file_chooser_add_filter(chooser, f);
      if (i == opts.InitialFormat) gtk_file_chooser_set_filter(chooser, f);
    }
    if (!opts.Folder.empty()) gtk_file_chooser_set_current_folder(chooser, opts.Folder.c_str());
    // As the user's own name, punctuation and all; GTK takes it as UTF-8.
    if (!opts.SuggestedName.empty()) gtk_file_chooser_set_current_name(chooser, opts.SuggestedName.c_str());
    return dialog;
  });
  if (!answer) return fail(answer.error());
  // Cancelled: a default SaveChoice, not an error.
  if (answer->paths.empty()) return SaveChoice{};
  return SaveChoice{answer->paths.front(), answer->choice};
}

// Returns the chosen folder, or an empty string when the user cancels.
Result<std::string> ShellWindow::FolderDialog(const std::string& title) {
  auto answer = waitDialog("folder dialog", [this, title] {
    GtkFileChooserNative* dialog = newChooser(window_, title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select");
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
    return dialog;
  });
  if (!answer) return fail(answer.error());
  return answer->paths.empty() ? std::string() : answer->paths.front();
}

// Shows the question and returns at once; the answer arrives in the response handler. While a
// question is open, another call only raises it and its texts are not used.
void ShellWindow::askToQuit(const std::string& running, const std::string& unsaved) {
  if (quitDialog_) {
    gtk_window_present(GTK_WINDOW(quitDialog_));
    return;
  }
  const std::string title = opts_ && !opts_->title.empty() ? opts_->title : "the program";
  GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(window_),
                                        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Quit %s?", title.c_str());
  std::string why;
  // "1 export" ends in "it.", while "2 exports" and "1 export and 1 import" end in "them."; the
  // space after the 1 keeps "12 exports" from counting as one.
  if (!running.empty())
    why = running + ". Quitting stops " +
          (running.starts_with("1 ") && running.find(" and ") == std::string::npos ? "it." : "them.");
  if (!unsaved.empty()) why += (why.empty() ? "" : "\n\n") + unsaved;
  // Passed through "%s" so that a percent sign in the text is not read as a format.
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", why.c_str());
  gtk_dialog_add_button(GTK_DIALOG(d), "_Keep Working", GTK_RESPONSE_CANCEL);
  GtkWidget* quit = gtk_dialog_add_button(GTK_DIALOG(d), "_Quit Anyway", GTK_RESPONSE_ACCEPT);
  gtk_style_context_add_class(gtk_widget_get_style_context(quit), "destructive-action");
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer p) {
                     auto* self = static_cast<ShellWindow*>(p);
                     // Destroying the dialog runs the handler below, which clears quitDialog_, so
                     // the question can be asked again after Keep Working or Escape.
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                     if (response != GTK_RESPONSE_ACCEPT) return;
                     // Set before the window is destroyed, so handlers run by that destroy already
                     // find it true.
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

// Wakes each worker blocked in waitDialog with an error. The list is swapped out under the lock
// and settled after it, because a woken worker takes dialogMu_ to remove its entry. A wait
// registered after the swap is not released here; the closed_ check in waitDialog is what turns
// newcomers away.
void ShellWindow::releaseDialogs() {
  std::vector<std::shared_ptr<DialogWait>> waits;
  {
    std::lock_guard lock(dialogMu_);
    waits.swap(dialogs_);
  }
  for (auto& w : waits) w->settle(fail("the window is closed"));
}

}  // namespace lq::shell

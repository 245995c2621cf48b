#pragma once
// Inside the shell: the one window class, whose parts live one concern per file —
// calls.cpp (page calls; their workers in call_pool.cpp), dialogs.cpp (the open dialog), drops.cpp
// (drag and drop), page_scheme.cpp (serving app://, navigation and context-menu
// policy), window.cpp (the window, events to the page, start-up).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk_shell/bridge.hpp"
#include "platform/one_shot.hpp"
#include "platform/gtk_shell/call_pool.hpp"
#include "platform/gtk_shell/media_server.hpp"
#include "platform/shell/shell.hpp"

namespace lq::shell {

inline constexpr const char* kScheme = "app";
inline constexpr const char* kOrigin = "app://main";
inline constexpr const char* kRoot = "app://main/";

// True for app://main and everything under it (page_scheme.cpp).
bool isOwnOrigin(const char* uri);

// Runs f; whatever it throws is logged, never passed on into GTK's C frames.
template <class F>
void guarded(const char* where, F&& f) noexcept {
  try {
    f();
  } catch (const std::exception& e) {
    logError(std::string(where) + ": " + e.what());
  } catch (...) {
    logError(std::string(where) + ": unexpected failure");
  }
}

// What a file dialog answered: the chosen paths (none when cancelled) and, for the save
// dialog, the index of the chosen format.
struct DialogAnswer {
  std::vector<std::string> paths;
  std::size_t choice = 0;
};

// One worker waiting on a dialog; answered once, by the dialog or by the window closing.
using DialogWait = OneShot<Result<DialogAnswer>>;

class ShellWindow final : public Window {
 public:
  ShellWindow(Router router, EmbeddedPage page);

  Status run(const ShellOptions& opts);

  void Emit(const std::string& name, const nlohmann::json& payload) override;
  void LogError(const std::string& line) override { logError(line); }
  Result<std::vector<std::string>> OpenFileDialog(const OpenDialogOptions& opts) override;
  Result<SaveChoice> SaveFileDialog(const SaveDialogOptions& opts) override;
  Result<std::string> FolderDialog(const std::string& title) override;
  void Quit() override;

  // The end of the drop path (drops.cpp); any thread.
  void deliverDrop(int x, int y, std::vector<std::string> paths);
  void deliverDragMotion(int x, int y);
  void deliverDragLeave();
  // Runs a script in the page and answers with its value as JSON (tests only, through
  // the test seam); any thread but the main one, which must keep running.
  Result<std::string> evaluateAndWait(const std::string& script);
  // Developer builds: answers the scripts a whole-program test leaves in the folder
  // LUMENQUILL_TEST_SCRIPTS names (script_hook.cpp).
  void serveTestScripts();

 private:
  // window.cpp
  // Runs fn on the main thread (at once when already there); dropped once the window is gone.
  void onMain(std::function<void()> fn);
  void evaluate(const std::string& script);
  void scheduleFlush();
  gboolean flushEvents();
  void close();
  // The application's "activate": the first opens the window, later ones (a second
  // launch) raise it.
  void activate();
  // Closes as the user would (the close button, Ctrl+Q): asks first while work runs.
  void requestClose();
  static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
  // The application's "open": files from the command line of this or a later launch.
  void open(GFile** files, int count);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent ev, gpointer self);

  // calls.cpp
  void connectCalls(WebKitUserContentManager* ucm);
  static gboolean onCallMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) noexcept;
  void reply(WebKitScriptMessageReply* reply, JSCContext* jsc, const std::string& text);

  // page_scheme.cpp
  void servePage(WebKitWebContext* context);
  void connectPolicy(WebKitWebView* view);
  static void serveScheme(WebKitURISchemeRequest* req, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer);

  // drops.cpp
  void connectDrops(WebKitWebView* view);
  void disconnectDrops();
  static gboolean onDragMotion(GtkWidget* w, GdkDragContext* dc, gint x, gint y, guint time, gpointer self);
  static void onDragLeave(GtkWidget* w, GdkDragContext*, guint, gpointer self);
  static gboolean onDragDrop(GtkWidget* w, GdkDragContext* dc, gint x, gint y, guint time, gpointer self);
  static void onDragDataReceived(GtkWidget* w, GdkDragContext* dc, gint, gint, GtkSelectionData* sd, guint, guint time,
                                 gpointer self);

  // notifications.cpp
 public:
  void Notify(const std::string& text) override;

 private:
  // dialogs.cpp
  // Shows the chooser that make builds on the main thread and blocks the calling worker
  // until it is answered or the window closes.
  Result<DialogAnswer> waitDialog(const char* what, std::function<GtkFileChooserNative*()> make);
  // The question before quitting while work runs: quit anyway, or keep working.
  void askToQuit(const std::string& running, const std::string& unsaved);
  void releaseDialogs();

  std::unique_ptr<MediaServer> media_;
  std::string contentSecurityPolicy_;
  Router router_;
  EmbeddedPage page_;
  EventQueue events_;
  CallPool pool_;
  std::atomic<bool> closed_ = false;
  bool smokeLog_ = false;  // developer builds only
  // Known to the runtime injected into the main frame alone: a message without it came
  // from elsewhere (a subframe posting to the handler directly).
  const std::string callKey_;
  std::thread::id mainThread_;

  std::mutex dialogMu_;
  std::vector<std::shared_ptr<DialogWait>> dialogs_;

  // Main thread only.
  const ShellOptions* opts_ = nullptr;  // during run()
  // The desktop's handle on the program for the length of run(): single instance, and
  // where actions, notifications and opened files come through.
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  bool opened_ = false;
  Status started_;
  GtkWidget* window_ = nullptr;
  GtkWidget* quitDialog_ = nullptr;
  bool quitConfirmed_ = false;
  WebKitWebView* view_ = nullptr;
  GtkTargetList* uriTargets_ = nullptr;
  bool pageReady_ = false;
  bool dropPending_ = false;
  int dropX_ = 0, dropY_ = 0;
  int lastDragX_ = -1, lastDragY_ = -1;
};

}  // namespace lq::shell

/*
 * Runs a GTK window whose web view loads the embedded page over a private URI scheme. A script
 * message from the page goes to a CallPool worker, which asks the router and posts the answer to
 * the main loop, where the reply object is used and released. Events go the other way: Emit queues
 * them and an idle callback evaluates them in batches once a document has finished loading. File
 * dialogs are shown by the main loop while the asking thread sleeps. Closing sets closed_,
 * discards waiting work and wakes those sleepers.
 */
#include "platform/shell/shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/fs.hpp"
#include "platform/shell/bridge.hpp"
#include "platform/utf8.hpp"

namespace lq::shell {

namespace {

constexpr const char* kScheme = "app";
constexpr const char* kOrigin = "app://main";
constexpr const char* kRoot = "app://main/";
// Inline styles stay allowed: Svelte writes style attributes (the drop-target marking is one).
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
// One evaluation per main-loop turn stays well under a frame's worth of work.
constexpr std::size_t kMaxEventBatchBytes = 1 << 20;
// With 16 calls running, a 17th waits in the queue until a worker comes free.
constexpr int kMaxCallWorkers = 16;

// Wraps code called from C callbacks and detached threads, which an exception must not leave: it
// would unwind through C frames or end the program. Being noexcept, it still terminates if the
// logging itself throws.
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

std::int64_t unixMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Grows up to a cap while calls wait and lets idle workers go after a while, so a slow
// call (a media probe, a dialog) never holds up the others.
class CallPool {
 public:
  // After close() fn is dropped without running. A failure to start a thread reaches the caller
  // only when there is no worker at all to drain the queue.
  void submit(std::function<void()> fn) {
    std::lock_guard lock(sh_->mu);
    if (sh_->closed) return;
    // Each queued call already has a claim on one idle worker, so a thread is added when none is
    // left over. One idle worker and an empty queue: 1 <= 0 is false, the worker takes it. One
    // idle worker and one call it has not yet picked up: 1 <= 1, so a second thread starts.
    if (sh_->idle <= static_cast<int>(sh_->q.size()) && sh_->threads < kMaxCallWorkers) {
      try {
        // The detached worker holds its own reference to the shared state, so it may outlive the
        // pool object.
        std::thread([sh = sh_] { work(sh); }).detach();
        // Counting after the start is sound because the new worker first needs mu, which is held
        // here; it cannot lower the count before this raises it.
        ++sh_->threads;
      } catch (...) {
        // The workers there are will get to it.
        if (sh_->threads == 0) throw;
      }
    }
    sh_->q.push_back(std::move(fn));
    sh_->cv.notify_one();
  }

  // Calls still queued are destroyed unrun; those already running go on to their end, and nobody
  // waits for them.
  void close() {
    std::lock_guard lock(sh_->mu);
    sh_->closed = true;
    sh_->q.clear();
    sh_->cv.notify_all();
  }

 private:
  // mu guards every field below it.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> q;
    int idle = 0;
    // All live workers, idle or running; idle counts just those inside wait_for.
    int threads = 0;
    bool closed = false;
  };

  // One worker's life: take a call, run it unlocked, look again. It holds the lock everywhere
  // except while waiting and while running a call.
  static void work(std::shared_ptr<Shared> sh) {
    std::unique_lock lock(sh->mu);
    while (true) {
      if (sh->q.empty()) {
        ++sh->idle;
        // Returns the predicate's value, so false means 30 seconds went by with nothing to do. The
        // predicate also covers a notify sent before the wait began.
        bool woke = sh->cv.wait_for(lock, std::chrono::seconds(30), [&] { return sh->closed || !sh->q.empty(); });
        --sh->idle;
        // An empty queue after waking means the pool was closed, since close() clears it and
        // submit() adds nothing afterwards.
        if (!woke || sh->q.empty()) {
          --sh->threads;
          return;
        }
      }
      auto fn = std::move(sh->q.front());
      sh->q.pop_front();
      // Unlocked during the call, so other workers and submit() carry on however long it takes.
      lock.unlock();
      guarded("bound call", fn);
      lock.lock();
    }
  }

  std::shared_ptr<Shared> sh_ = std::make_shared<Shared>();
};

#if !defined(LQ_DEVELOPER)
bool trimContextMenu(WebKitContextMenu* menu);
#endif

// Hands a dialog's outcome from the main thread to the thread blocked in OpenFileDialog. It is
// shared by that caller, the dialogs_ list and the dialog's signal handler, so whichever lets go
// last frees it.
struct DialogWait {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<std::vector<std::string>>> result;

  // The first result wins. The user's answer and close() may both arrive, and the later one
  // changes nothing.
  void finish(Result<std::vector<std::string>> r) {
    std::lock_guard lock(mu);
    if (!result) result = std::move(r);
    cv.notify_all();
  }
};

// Made for a single run(). Signal handlers, main-loop tasks and workers hold plain pointers to it,
// so it must outlive them all; RunShell never deletes it.
class ShellWindow final : public Window {
 public:
  ShellWindow(Router router, EmbeddedPage page) : router_(std::move(router)), page_(page) {
    smokeLog_ = !sys::env("LUMENQUILL_SMOKE_LOG").empty();
    // Construct the object on the thread that will call run(): OpenFileDialog compares against
    // this ID to refuse calls that would block the main loop.
    mainThread_ = std::this_thread::get_id();
  }

  Status run(const ShellOptions& opts);

  void Emit(const std::string& name, const nlohmann::json& payload) override {
    if (events_.push(name, payload)) scheduleFlush();
  }

  void LogError(const std::string& line) override { logError(line); }

  Result<std::vector<std::string>> OpenFileDialog(const backend::OpenDialogOptions& opts) override;

  void DeliverDrop(int x, int y, std::vector<std::string> paths) override {
    // The script is built on the calling thread, so the task carries finished text and needs
    // nothing from paths later.
    onMain([this, script = dropScript(x, y, paths)] { evaluate(script); });
  }
  void DeliverDragMotion(int x, int y) override {
    onMain([this, script = dragScript(x, y)] { evaluate(script); });
  }
  void DeliverDragLeave() override {
    onMain([this] { evaluate(dragLeaveScript()); });
  }
  void Quit() override {
    onMain([this] {
      // Destroying the window fires its "destroy" handler, which ends gtk_main and lets run()
      // clean up. That handler also clears window_, so a second Quit does nothing.
      if (window_) gtk_widget_destroy(window_);
    });
  }

 private:
  // Runs fn on the main thread (at once when already there); dropped once the window is gone.
  void onMain(std::function<void()> fn) {
    if (closed_) return;
    // Owned by the GLib source: the destroy notify below deletes it whether or not the function
    // was run.
    auto* task = new std::pair<ShellWindow*, std::function<void()>>(this, std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* t = static_cast<std::pair<ShellWindow*, std::function<void()>>*>(p);
          // Checked again because the window may close between posting the task and running it.
          if (!t->first->closed_) guarded("main-thread task", t->second);
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer p) { delete static_cast<std::pair<ShellWindow*, std::function<void()>>*>(p); });
  }

  void evaluate(const std::string& script) {
    // Null once the window is destroyed, which takes the view with it.
    if (!view_) return;
    // No completion callback is given, so a script's result or error is not reported back here.
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // Runs at idle priority, below the default priority of onMain. Replies and drag scripts
  // therefore go ahead of waiting events, and a reply posted after an event may reach the page
  // first.
  void scheduleFlush() {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE, [](gpointer p) -> gboolean { return static_cast<ShellWindow*>(p)->flushEvents(); },
        this, nullptr);
  }

  gboolean flushEvents() {
    // Removing the source is the default, so a closed window, a page still loading or an exception
    // all end it.
    gboolean keep = G_SOURCE_REMOVE;
    guarded("delivering events", [&] {
      if (closed_) return;
      // Held until the new document has its runtime; a load that finishes schedules again.
      if (!pageReady_) {
        events_.unschedule();
        return;
      }
      bool more = false;
      std::string script = events_.take(kMaxEventBatchBytes, more);
      if (!script.empty()) evaluate(script);
      // With more left, the same source stays installed and runs on a later turn, giving input and
      // drawing a chance in between.
      keep = more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    });
    return keep;
  }

  // Called by run() once the main loop is over, or when it was never entered.
  void close() {
    // Set before dialogMu_ is taken. OpenFileDialog tests it under that mutex, so a caller is
    // either in the list swapped out below and gets its answer, or sees the flag and fails; none
    // is left asleep.
    closed_ = true;
    events_.close();
    pool_.close();
    std::vector<std::shared_ptr<DialogWait>> waits;
    {
      std::lock_guard lock(dialogMu_);
      waits.swap(dialogs_);
    }
    for (auto& w : waits) w->finish(fail("the window is closed"));
  }

  // GTK and WebKit callbacks.
  static gboolean onCallMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self);
  static void serveScheme(WebKitURISchemeRequest* req, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent ev, gpointer self);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer);
  static gboolean onDragMotion(GtkWidget* w, GdkDragContext* dc, gint x, gint y, guint time, gpointer self);
  static void onDragLeave(GtkWidget* w, GdkDragContext*, guint, gpointer self);
  static gboolean onDragDrop(GtkWidget* w, GdkDragContext* dc, gint x, gint y, guint time, gpointer self);
  static void onDragDataReceived(GtkWidget* w, GdkDragContext* dc, gint, gint, GtkSelectionData* sd, guint, guint time,
                                 gpointer self);
  void showDialog(const backend::OpenDialogOptions& opts, const std::shared_ptr<DialogWait>& wait);
  void reply(WebKitScriptMessageReply* reply, JSCContext* jsc, const std::string& text);

  Router router_;
  EmbeddedPage page_;
  EventQueue events_;
  CallPool pool_;
  // Atomic because workers read it while the main thread sets it; it never goes back to false.
  std::atomic<bool> closed_ = false;
  bool smokeLog_ = false;
  std::thread::id mainThread_;

  std::mutex dialogMu_;
  // Callers now blocked in OpenFileDialog, guarded by dialogMu_.
  std::vector<std::shared_ptr<DialogWait>> dialogs_;

  // Main thread only.
  GtkWidget* window_ = nullptr;
  // Owned by window_ as its child; both are cleared together when the window is destroyed.
  WebKitWebView* view_ = nullptr;
  GtkTargetList* uriTargets_ = nullptr;
  // False from the start of a load to its end; flushEvents sends nothing meanwhile.
  bool pageReady_ = false;
  // True between the drop and the arrival of its data; dropX_ and dropY_ keep the position for
  // that time.
  bool dropPending_ = false;
  int dropX_ = 0, dropY_ = 0;
  // The last position sent to the page; -1 stands for none.
  int lastDragX_ = -1, lastDragY_ = -1;
};

// Gives up the references onCallMessage took on r and jsc, so it must run once per call, and on
// the main thread.
void ShellWindow::reply(WebKitScriptMessageReply* r, JSCContext* jsc, const std::string& text) {
  JSCValue* v = jsc_value_new_string(jsc, text.c_str());
  webkit_script_message_reply_return_value(r, v);
  g_object_unref(v);
  webkit_script_message_reply_unref(r);
  g_object_unref(jsc);
}

// Answers asynchronously: returning TRUE tells WebKit that the reply is taken care of, though it
// is sent later.
gboolean ShellWindow::onCallMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* r,
                                    gpointer p) {
  auto* self = static_cast<ShellWindow*>(p);
  // Both are only lent for the length of this callback. The extra references keep them alive until
  // reply() releases them.
  JSCContext* jsc = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(r);
  try {
    std::string message;
    // Anything but a string reaches the router as an empty message.
    if (jsc_value_is_string(value)) {
      char* s = jsc_value_to_string(value);
      message = s ? s : "";
      g_free(s);
    }
    // The worker only carries r and jsc along as pointers; they are used again in the task posted
    // back to the main thread.
    self->pool_.submit([self, r, jsc, message = std::move(message)] {
      auto out = self->router_.handle(message);
      if (self->smokeLog_) {
        // The line is put together first and written with one fputs, since workers log at the same
        // time and stdio locks per call.
        std::string line = "lumenquill: t=" + std::to_string(unixMicros()) + " call " + out.method + " -> " + out.text + "\n";
        std::fputs(line.c_str(), stderr);
      }
      self->onMain([self, r, jsc, text = std::move(out.text)] { self->reply(r, jsc, text); });
    });
  } catch (const std::exception& e) {
    // No worker could take the call: the page still gets its answer.
    guarded("answering a call", [&] {
      // This is still the main thread and the queued function never ran, so the reply can be sent
      // directly and the references are released here instead.
      self->reply(r, jsc, encodeJson({{"ok", false}, {"error", std::string("cannot run the call: ") + e.what()}}));
    });
  }
  return TRUE;
}

void ShellWindow::serveScheme(WebKitURISchemeRequest* req, gpointer p) {
  auto* self = static_cast<ShellWindow*>(p);
  guarded("serving the page", [&] {
    std::string_view uri = webkit_uri_scheme_request_get_uri(req);
    const char* rawPath = webkit_uri_scheme_request_get_path(req);
    std::string path = rawPath && *rawPath ? rawPath : "/";
    const EmbeddedFile* file = nullptr;
    if (uri.starts_with(kRoot) || uri == kOrigin) {
      if (path.ends_with('/')) path += "index.html";
      file = self->page_.find(std::string_view(path).substr(1));
    }
    if (!file) {
      GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", std::string(uri).c_str());
      webkit_uri_scheme_request_finish_error(req, err);
      g_error_free(err);
      return;
    }
    // The stream reads the embedded bytes in place and has no free function, so they must stay
    // valid while WebKit is reading.
    GInputStream* in = g_memory_input_stream_new_from_data(file->data.data(), static_cast<gssize>(file->data.size()), nullptr);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(in, static_cast<gint64>(file->data.size()));
    const std::string type = mimeType(path);
    webkit_uri_scheme_response_set_status(resp, 200, "OK");
    webkit_uri_scheme_response_set_content_type(resp, type.c_str());
    // Given headers replace the response's own, Content-Type included.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // Takes over the headers, which is why they are not released here; resp and in are still ours
    // to unref.
    webkit_uri_scheme_response_set_http_headers(resp, headers);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(in);
  });
}

// A null URI counts as foreign.
bool isOwnOrigin(const char* uri) {
  std::string_view u = uri ? uri : "";
  return u == kOrigin || u.starts_with(kRoot);
}

// Keeps the view on the embedded page: a link to an https address is ignored. Returning FALSE
// leaves the decision to WebKit.
gboolean ShellWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
  gboolean handled = FALSE;
  guarded("deciding a navigation", [&] {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (isOwnOrigin(uri)) {
          webkit_policy_decision_use(d);
        } else {
          webkit_policy_decision_ignore(d);
        }
        handled = TRUE;
        break;
      }
      // Refused whatever the address, the page's own included.
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(d);
        handled = TRUE;
        break;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        // What the view cannot show it would save to disk; the page never writes files.
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(d))) {
          webkit_policy_decision_ignore(d);
          handled = TRUE;
        }
        break;
    }
  });
  return handled;
}

// A reload closes the gate again, so events emitted while documents change wait for the new one.
// On finish, reschedule() says whether a flush has to be queued for them.
void ShellWindow::onLoadChanged(WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
  auto* self = static_cast<ShellWindow*>(p);
  if (ev == WEBKIT_LOAD_STARTED) {
    self->pageReady_ = false;
  } else if (ev == WEBKIT_LOAD_FINISHED) {
    self->pageReady_ = true;
    guarded("page loaded", [&] {
      if (self->events_.reschedule()) self->scheduleFlush();
    });
  }
}

gboolean ShellWindow::onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
#if defined(LQ_DEVELOPER)
  (void)menu;
  return FALSE;
#else
  gboolean suppress = FALSE;
  // TRUE keeps WebKit from showing the menu, which is wanted when trimming leaves it empty.
  guarded("context menu", [&] { suppress = trimContextMenu(menu); });
  return suppress;
#endif
}

#if !defined(LQ_DEVELOPER)
// Only editing survives: no reload, inspector, navigation, or opening and saving links.
// True when nothing is left to show.
bool trimContextMenu(WebKitContextMenu* menu) {
  // Collected first and removed afterwards, because removing an item changes the list being
  // walked.
  std::vector<WebKitContextMenuItem*> drop;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
      case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        break;
      // The cases above are the whole list of what may stay; an action not named there goes, and
      // so does one a newer WebKit adds. Separators are left for the next pass.
      default:
        if (!webkit_context_menu_item_is_separator(item)) drop.push_back(item);
    }
  }
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  // Separators left at either end or side by side.
  bool lastWasSeparator = true;
  std::vector<WebKitContextMenuItem*> seps;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    bool sep = webkit_context_menu_item_is_separator(item);
    if (sep && lastWasSeparator) seps.push_back(item);
    lastWasSeparator = sep;
  }
  GList* last = g_list_last(webkit_context_menu_get_items(menu));
  if (last && webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(last->data)) &&
      (seps.empty() || seps.back() != last->data)) {
    seps.push_back(WEBKIT_CONTEXT_MENU_ITEM(last->data));
  }
  for (auto* item : seps) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) == 0;
}
#endif

// Drags are ours from the first motion on: stopping each signal before WebKit's own
// handler means the view never sees the data, so a dropped file is never opened by it.
gboolean ShellWindow::onDragMotion(GtkWidget* w, GdkDragContext* dc, gint x, gint y, guint time, gpointer p) {
  auto* self = static_cast<ShellWindow*>(p);
  g_signal_stop_emission_by_name(w, "drag-motion");
  // GDK_NONE means the drag offers no URI list, for example when it is plain text.
  if (gtk_drag_dest_find_target(w, dc, self->uriTargets_) == GDK_NONE) {
    gdk_drag_status(dc, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  gdk_drag_status(dc, GDK_ACTION_COPY, time);
  // The page hears of a position only when it differs from the last one sent.
  if (x != self->lastDragX_ || y != self->lastDragY_) {
    self->lastDragX_ = x;
    self->lastDragY_ = y;
    guarded("drag motion", [&] { self->DeliverDragMotion(x, y); });
  }
  return TRUE;
}

// GTK also emits this signal just before "drag-drop", so the page sees a leave and then the drop.
void ShellWindow::onDragLeave(GtkWidget* w, GdkDragContext*, guint, gpointer p) {
  auto* self = static_cast<ShellWindow*>(p);
  g_signal_stop_emission_by_name(w, "drag-leave");
  // Forgetting the position lets a new drag that enters at the same spot be reported.
  self->lastDragX_ = self->lastDragY_ = -1;
  guarded("drag leave", [&] { self->DeliverDragLeave(); });
}

// Only asks for the data, which arrives later in onDragDataReceived. Each drop has to be closed
// with gtk_drag_finish: here when refused, there otherwise.
gboolean ShellWindow::onDragDrop(GtkWidget* w, GdkDragContext* dc, gint x, gint y, guint time, gpointer p) {
  auto* self = static_cast<ShellWindow*>(p);
  g_signal_stop_emission_by_name(w, "drag-drop");
  GdkAtom target = gtk_drag_dest_find_target(w, dc, self->uriTargets_);
  if (target == GDK_NONE) {
    gtk_drag_finish(dc, FALSE, FALSE, time);
    return TRUE;
  }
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
  // Data that no drop asked for is ignored.
  if (!self->dropPending_) return;
  self->dropPending_ = false;
  guarded("drop", [&] {
    std::vector<std::string> paths;
    const guchar* data = gtk_selection_data_get_data(sd);
    gint len = gtk_selection_data_get_length(sd);
    if (data && len > 0) paths = pathsFromUriList(std::string_view(reinterpret_cast<const char*>(data), len));
    // Reports failure to the drag source when no path came out. The second flag stays FALSE
    // because this is a copy: the source must not delete its files.
    gtk_drag_finish(dc, !paths.empty(), FALSE, time);
    if (!paths.empty()) self->DeliverDrop(self->dropX_, self->dropY_, std::move(paths));
  });
}

// Blocks the calling worker, with no time limit, until the dialog is answered or close() fails the
// wait.
Result<std::vector<std::string>> ShellWindow::OpenFileDialog(const backend::OpenDialogOptions& opts) {
  // The dialog needs the main loop that this thread would be blocking.
  if (std::this_thread::get_id() == mainThread_) return fail("the open dialog cannot be shown from the main thread");
  auto wait = std::make_shared<DialogWait>();
  {
    std::lock_guard lock(dialogMu_);
    if (closed_) return fail("the window is closed");
    dialogs_.push_back(wait);
  }
  onMain([this, opts, wait] { showDialog(opts, wait); });
  std::unique_lock lock(wait->mu);
  // The predicate also covers a result that was set before this thread began to wait.
  wait->cv.wait(lock, [&] { return wait->result.has_value(); });
  auto result = std::move(*wait->result);
  // Released before dialogMu_ is taken, so this thread never holds both locks.
  lock.unlock();
  std::lock_guard reg(dialogMu_);
  // After close() the list is already empty and this removes nothing.
  std::erase(dialogs_, wait);
  return result;
}

// Main thread only. Returns as soon as the dialog is shown; the answer comes through its
// "response" signal.
void ShellWindow::showDialog(const backend::OpenDialogOptions& opts, const std::shared_ptr<DialogWait>& wait) {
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
  // A C callback can carry only a pointer, so the shared_ptr lives on the heap until the signal
  // connection is destroyed, keeping the wait alive whatever the caller does.
  auto* held = new std::shared_ptr<DialogWait>(wait);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
        auto& w = *static_cast<std::shared_ptr<DialogWait>*>(p);
        guarded("open dialog", [&] {
          std::vector<std::string> paths;
          // Any other response, such as cancel, gives an empty list and counts as success, not as
          // an error.
          if (response == GTK_RESPONSE_ACCEPT) {
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
            for (GSList* l = names; l; l = l->next) paths.emplace_back(static_cast<char*>(l->data));
            g_slist_free_full(names, g_free);
          }
          w->finish(std::move(paths));
        });
        w->finish(fail("the open dialog failed"));  // no-op once answered
        // Drops the reference from gtk_file_chooser_native_new; no parent widget owns a native
        // dialog.
        g_object_unref(d);
      }),
      held, [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<DialogWait>*>(p); },
      static_cast<GConnectFlags>(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Builds the context, the view and the window, runs the start-up hook, then loads the page and
// stays in gtk_main until the window goes. A failed hook skips the load and the loop but goes
// through the same clean-up.
Status ShellWindow::run(const ShellOptions& opts) {
  // Ephemeral: cookies, cache and page storage are kept in memory and end with the context.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, kScheme, serveScheme, this, nullptr);
  g_signal_connect(context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* dl, gpointer) { webkit_download_cancel(dl); }),
                   nullptr);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string runtime = runtimeScript();
  // Injected at document start, so the runtime is in place before the page's own scripts run, and
  // only in the top frame.
  WebKitUserScript* script = webkit_user_script_new(runtime.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  // Connected before the name is registered, so no message can arrive without a handler.
  g_signal_connect(ucm, "script-message-with-reply-received::lumenquill", G_CALLBACK(onCallMessage), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "lumenquill", nullptr);

  WebKitSettings* settings = webkit_settings_new();
#if defined(LQ_DEVELOPER)
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is a plain document (no video, WebGL or 3D): accelerated compositing buys it
  // nothing and costs ~90 MB of PSS and ~150 ms of start-up (bench/shell/run.sh --explain).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The context and the content manager can only be given at construction, hence g_object_new. The
  // view takes its own references, and ours to settings and ucm are dropped next.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                       "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);

  GtkTargetEntry uriList = {const_cast<gchar*>("text/uri-list"), 0, 0};
  uriTargets_ = gtk_target_list_new(&uriList, 1);
  // With no default behaviours GTK neither accepts nor finishes a drag by itself; the four
  // handlers below do all of it.
  gtk_drag_dest_set(GTK_WIDGET(view_), static_cast<GtkDestDefaults>(0), &uriList, 1, GDK_ACTION_COPY);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(onDragMotion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(onDragLeave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(onDragDrop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(onDragDataReceived), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), opts.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), opts.width, opts.height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* self = static_cast<ShellWindow*>(p);
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                     // The loop is not running when run() destroys the window itself after a
                     // failed hook, and then there is nothing to quit.
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   this);
  gtk_widget_show_all(window_);

  // The hook's context is stored before the page exists, so the first call sees it.
  Status started;
  if (opts.onStartup) {
    try {
      // The thread is joined at once, so started needs no lock. Exceptions are caught inside
      // because one leaving a thread ends the program; the outer catch is for a thread that cannot
      // be created.
      std::thread hook([&] {
        try {
          opts.onStartup(Context::background(), *this);
        } catch (const std::exception& e) {
          started = fail(std::string("start-up hook failed: ") + e.what());
        } catch (...) {
          started = fail("start-up hook failed");
        }
      });
      hook.join();
    } catch (const std::exception& e) {
      started = fail(std::string("cannot run the start-up hook: ") + e.what());
    }
  }

  if (started) {
    webkit_web_view_load_uri(view_, kRoot);
    gtk_main();
  }

  // Must come before the events are drained below: tasks and flushes still queued then see closed_
  // and end without touching the page.
  close();
  // Still set only when the loop ended without the window being destroyed, as after a failed hook.
  if (window_) gtk_widget_destroy(window_);
  gtk_target_list_unref(uriTargets_);
  uriTargets_ = nullptr;
  g_object_unref(context);
  // Let WebKit finish tearing the view down before the caller goes on.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return started;
}

}  // namespace

void logError(std::string_view line) {
  // The text goes through "%s" so that a percent sign in it is not taken for a format.
  g_log("Lumenquill", G_LOG_LEVEL_CRITICAL, "%s", utf8::sanitize(line).c_str());
}

// The page, the bindings and the display are checked in turn before a window is built, so each of
// these failures returns with nothing to undo.
Status RunShell(ShellOptions opts) {
  if (!opts.page.find("index.html")) return fail("the embedded page has no index.html");
  auto router = Router::make(std::move(opts.bindings));
  if (!router) return fail(router.error());
  // Unlike gtk_init, this returns on failure and does not exit the program.
  if (!gtk_init_check(nullptr, nullptr)) {
    // These variables only serve the message: with WAYLAND_DISPLAY unset and DISPLAY at ":0" it
    // reads "cannot open display :0".
    std::string display = sys::env("WAYLAND_DISPLAY");
    if (display.empty()) display = sys::env("DISPLAY");
    return fail(display.empty() ? std::string("cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set")
                                : "cannot open display " + display);
  }
  // Never freed: the backend keeps the reference it got from the start-up hook, and its
  // workers may still emit after the window has closed.
  static std::vector<ShellWindow*>* retired = new std::vector<ShellWindow*>();
  auto* window = new ShellWindow(std::move(*router), opts.page);
  retired->push_back(window);
  return window->run(opts);
}

}  // namespace lq::shell

// The window and its start-up: the web view with the page, events carried to the page
// once per main-loop turn, and the run from the first window to the last clean-up.
#include <stdlib.h>

#include <random>

#include "platform/fs.hpp"
#include "platform/gtk_shell/shell_window.hpp"
#include "platform/utf8.hpp"

namespace lq::shell {

namespace {

// One evaluation per main-loop turn stays well under a frame's worth of work.
constexpr std::size_t kMaxEventBatchBytes = 1 << 20;
// After the window has closed and onClosed has stopped the work, what the page's calls
// still need to end.
constexpr std::chrono::seconds kCallsJoinTimeout{3};

std::string randomKey() {
  std::random_device rd;
  std::string key;
  static constexpr char hex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    auto v = rd();
    for (int j = 0; j < 4; ++j, v >>= 8) {
      key += hex[(v >> 4) & 15];
      key += hex[v & 15];
    }
  }
  return key;
}

}  // namespace

ShellWindow::ShellWindow(Router router, EmbeddedPage page)
    : router_(std::move(router)), page_(page), callKey_(randomKey()) {
#if defined(LQ_DEVELOPER)
  // Every call and its answer on standard error, paths and transcripts included.
  smokeLog_ = !sys::env("LUMENQUILL_SMOKE_LOG").empty();
#endif
  mainThread_ = std::this_thread::get_id();
}

void ShellWindow::Emit(const std::string& name, const nlohmann::json& payload) {
  if (events_.push(name, payload)) scheduleFlush();
}

void ShellWindow::Quit() {
  onMain([this] {
    if (window_) gtk_widget_destroy(window_);
  });
}

void ShellWindow::onMain(std::function<void()> fn) {
  if (closed_) return;
  auto* task = new std::pair<ShellWindow*, std::function<void()>>(this, std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* t = static_cast<std::pair<ShellWindow*, std::function<void()>>*>(p);
        if (!t->first->closed_) guarded("main-thread task", t->second);
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer p) { delete static_cast<std::pair<ShellWindow*, std::function<void()>>*>(p); });
}

void ShellWindow::evaluate(const std::string& script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void ShellWindow::scheduleFlush() {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE, [](gpointer p) -> gboolean { return static_cast<ShellWindow*>(p)->flushEvents(); },
      this, nullptr);
}

gboolean ShellWindow::flushEvents() {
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
    keep = more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  });
  return keep;
}

void ShellWindow::close() {
  closed_ = true;
  events_.close();
  pool_.close();
  releaseDialogs();
}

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

Status ShellWindow::run(const ShellOptions& opts) {
  opts_ = &opts;
  // Without an ID every run is an instance of its own (the tests run many in one process).
  const char* id = opts.applicationId.empty() ? nullptr : opts.applicationId.c_str();
  app_ = gtk_application_new(
      id, static_cast<GApplicationFlags>((id ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE) |
                                         G_APPLICATION_HANDLES_OPEN));
  g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer p) {
                     auto* self = static_cast<ShellWindow*>(p);
                     guarded("opening the window", [&] { self->activate(); });
                   }),
                   this);
  g_signal_connect(app_, "open", G_CALLBACK(+[](GApplication*, GFile** files, gint n, gchar*, gpointer p) {
                     auto* self = static_cast<ShellWindow*>(p);
                     guarded("opening files", [&] { self->open(files, n); });
                   }),
                   this);
  // A second launch ends here at once: the first instance is told to activate (or to open
  // the files given), which raises its window.
  std::vector<char*> argv;
  for (const auto& a : opts.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int rc = g_application_run(G_APPLICATION(app_), static_cast<int>(argv.size() - 1), argv.data());

  close();
  media_.reset();
  if (window_) gtk_widget_destroy(window_);
  disconnectDrops();
  if (context_) g_object_unref(context_);
  context_ = nullptr;
  // Let WebKit finish tearing the view down before the caller goes on.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  g_object_unref(app_);
  app_ = nullptr;
  // The work is stopped first: calls that wait on it (a probe, a dialog) end with it.
  if (opened_ && opts.onClosed) guarded("after the window closed", opts.onClosed);
  const bool callsEnded = pool_.join(kCallsJoinTimeout);
  opts_ = nullptr;
  if (!started_) return started_;
  if (rc != 0) return fail("the application ended with status " + std::to_string(rc));
  if (!callsEnded) return fail(std::to_string(pool_.workers()) + " page calls still run after the window closed");
  return {};
}

void ShellWindow::requestClose() {
  if (window_) gtk_window_close(GTK_WINDOW(window_));
}

gboolean ShellWindow::onDeleteEvent(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<ShellWindow*>(p);
  gboolean keepOpen = FALSE;
  guarded("closing the window", [&] {
    if (self->quitConfirmed_) return;
    std::string running = self->opts_->busy ? self->opts_->busy() : "";
    std::string unsaved = self->opts_->unsaved ? self->opts_->unsaved() : "";
    if (running.empty() && unsaved.empty()) return;
    keepOpen = TRUE;
    self->askToQuit(running, unsaved);
  });
  return keepOpen;
}

void ShellWindow::activate() {
  if (window_) {
    gtk_window_present(GTK_WINDOW(window_));
    return;
  }
  // Activated again after the window has closed, while the run winds down.
  if (opened_) return;
  opened_ = true;
  const ShellOptions& opts = *opts_;

  // Docks and task switchers match the window to the desktop entry (named after the ID)
  // by its class, and show the icon of that name.
  if (!opts.applicationId.empty()) {
    gdk_set_program_class(opts.applicationId.c_str());
    gtk_window_set_default_icon_name(opts.applicationId.c_str());
  }

  if (opts.mediaFile) {
    // Without it the page still works; its player says playback is not available.
    if (auto server = MediaServer::start(opts.mediaFile)) {
      media_ = std::move(*server);
    } else {
      logError(server.error().message());
    }
  }
  contentSecurityPolicy_ = contentSecurityPolicy(media_ ? media_->origin() : "");

  context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_sandbox_enabled(context_, TRUE);
  servePage(context_);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  connectCalls(ucm);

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

  // The player starts playback from a time badge or a key press; WebKit counts only some
  // of those as a gesture, and a refused play() would leave the badge doing nothing.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                                       "settings", settings, "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(ucm);
  connectPolicy(view_);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  connectDrops(view_);

  // The application runs as long as this window exists.
  window_ = gtk_application_window_new(app_);
  gtk_window_set_title(GTK_WINDOW(window_), opts.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), opts.width, opts.height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Closing the window, or Ctrl+Q, first asks whether to stop the work that runs.
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDeleteEvent), this);
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) {
                     static_cast<ShellWindow*>(p)->requestClose();
                   }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(quit));
  g_object_unref(quit);
  const char* quitAccels[] = {"<Primary>q", nullptr};
  gtk_application_set_accels_for_action(app_, "app.quit", quitAccels);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* self = static_cast<ShellWindow*>(p);
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                   }),
                   this);
  gtk_widget_show_all(window_);

  // The hook's context is stored before the page exists, so the first call sees it.
  if (opts.onStartup) {
    try {
      std::thread hook([&] {
        try {
          opts.onStartup(Context::background(), *this);
        } catch (const std::exception& e) {
          started_ = fail(std::string("start-up hook failed: ") + e.what());
        } catch (...) {
          started_ = fail("start-up hook failed");
        }
      });
      hook.join();
    } catch (const std::exception& e) {
      started_ = fail(std::string("cannot run the start-up hook: ") + e.what());
    }
  }

  if (started_) {
#if defined(LQ_DEVELOPER)
    serveTestScripts();
#endif
    webkit_web_view_load_uri(view_, kRoot);
  } else {
    gtk_widget_destroy(window_);
  }
}

void ShellWindow::open(GFile** files, int count) {
  activate();
  if (!window_ || !started_ || !opts_->onOpen) return;
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    // GLib has made a relative argument absolute against the launch's own folder.
    if (char* p = g_file_get_path(files[i])) {
      paths.emplace_back(p);
      g_free(p);
    }
  }
  if (!paths.empty()) opts_->onOpen(std::move(paths));
}

void logError(std::string_view line) {
  g_log("Lumenquill", G_LOG_LEVEL_CRITICAL, "%s", utf8::sanitize(line).c_str());
}

Status RunShell(ShellOptions opts) {
#if !defined(LQ_DEVELOPER)
  // WebKit's remote inspector would let any local process drive the page, and with it
  // every bound call. Only developer builds keep it; here it goes before WebKit starts.
  for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"}) unsetenv(name);
#endif
  if (!opts.page.find("index.html")) return fail("the embedded page has no index.html");
  Router router = LQ_TRY(Router::make(std::move(opts.bindings)));
  if (!gtk_init_check(nullptr, nullptr)) {
    std::string display = sys::env("WAYLAND_DISPLAY");
    if (display.empty()) display = sys::env("DISPLAY");
    return fail(display.empty() ? std::string("cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set")
                                : "cannot open display " + display);
  }
  // Never freed: the backend keeps the reference it got from the start-up hook, and its
  // workers may still emit after the window has closed.
  static std::vector<ShellWindow*>* retired = new std::vector<ShellWindow*>();
  auto* window = new ShellWindow(std::move(router), opts.page);
  retired->push_back(window);
  return window->run(opts);
}

}  // namespace lq::shell

namespace lq::shell {

Result<std::string> ShellWindow::evaluateAndWait(const std::string& script) {
  using Wait = OneShot<Result<std::string>>;
  auto wait = std::make_shared<Wait>();
  onMain([this, script, wait] {
    if (!view_) return wait->settle(fail("the window is closed"));
    auto* keep = new std::shared_ptr<Wait>(wait);
    webkit_web_view_evaluate_javascript(
        view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* res, gpointer p) {
          std::unique_ptr<std::shared_ptr<Wait>> w(static_cast<std::shared_ptr<Wait>*>(p));
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &err);
          if (!v) {
            (*w)->settle(fail(err ? err->message : "evaluation failed"));
            g_clear_error(&err);
            return;
          }
          char* json = jsc_value_to_json(v, 0);
          (*w)->settle(json ? std::string(json) : std::string("null"));
          g_free(json);
          g_object_unref(v);
        },
        keep);
  });
  auto answer = wait->waitFor(std::chrono::seconds(10));
  if (!answer) return fail("no answer from the page");
  return std::move(*answer);
}

}  // namespace lq::shell

// The page's calls: each message from the page's runtime is answered on a worker, never
// on the main thread, and every message gets its reply.
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>

#include "platform/fs.hpp"
#include "platform/gtk_shell/shell_window.hpp"

namespace lq::shell {

namespace {

[[maybe_unused]] std::int64_t unixMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

void ShellWindow::connectCalls(WebKitUserContentManager* ucm) {
  std::string runtime = runtimeScript(callKey_, media_ ? media_->base() : "");
  WebKitUserScript* script = webkit_user_script_new(runtime.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  g_signal_connect(ucm, "script-message-with-reply-received::lumenquill", G_CALLBACK(onCallMessage), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "lumenquill", nullptr);
}

void ShellWindow::reply(WebKitScriptMessageReply* r, JSCContext* jsc, const std::string& text) {
  JSCValue* v = jsc_value_new_string(jsc, text.c_str());
  webkit_script_message_reply_return_value(r, v);
  g_object_unref(v);
  webkit_script_message_reply_unref(r);
  g_object_unref(jsc);
}

// Nothing here throws but an allocation; the router, on the worker, is the one place
// that turns what a call throws into its rejection. noexcept: an exception must not
// unwind through GTK's frames.
gboolean ShellWindow::onCallMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* r,
                                    gpointer p) noexcept {
  auto* self = static_cast<ShellWindow*>(p);
  JSCContext* jsc = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(r);
  // A call past its time limit is answered then, and its late result dropped: each
  // call gets one reply, always on the main thread.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto answer = [self, r, jsc, answered](std::string text) {
    if (!answered->exchange(true)) self->reply(r, jsc, text);
  };
  auto reject = [self, answer](const std::string& reason) {
    std::string text = errorReply(reason);
    if (g_main_context_is_owner(g_main_context_default())) {
      answer(std::move(text));
    } else {
      self->onMain([answer, text = std::move(text)] { answer(text); });
    }
  };
  // The main frame's document is the page: the view never navigates elsewhere, and
  // this holds should it ever do so.
  if (!self->view_ || !isOwnOrigin(webkit_web_view_get_uri(self->view_))) {
    reject("calls are taken only from the page");
    return TRUE;
  }
  std::string message;
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    message = s ? s : "";
    g_free(s);
  }
  Router::Route route = self->router_.route(message);
  self->pool_.submit(
      route.lane,
      [self, answer, message = std::move(message)] {
        auto out = self->router_.handle(message, self->callKey_);
#if defined(LQ_DEVELOPER)
        if (self->smokeLog_) {
          std::string line =
              "lumenquill: t=" + std::to_string(unixMicros()) + " call " + out.method + " -> " + out.text + "\n";
          std::fputs(line.c_str(), stderr);
        }
#endif
        self->onMain([answer, text = std::move(out.text)] { answer(text); });
      },
      reject, route.timeLimit);
  return TRUE;
}

}  // namespace lq::shell

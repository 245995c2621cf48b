// The page's calls: each message from the page's runtime is answered on a worker, never
// on the main thread, and every message gets its reply.
#include <chrono>
#include <cstdio>

#include "platform/fs.hpp"
#include "platform/gtk_shell/shell_window.hpp"

namespace lq::shell {

namespace {

constexpr int kMaxCallWorkers = 16;

std::int64_t unixMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

void CallPool::submit(std::function<void()> fn) {
  std::lock_guard lock(sh_->mu);
  if (sh_->closed) return;
  if (sh_->idle <= static_cast<int>(sh_->q.size()) && sh_->threads < kMaxCallWorkers) {
    try {
      std::thread([sh = sh_] { work(sh); }).detach();
      ++sh_->threads;
    } catch (...) {
      // The workers there are will get to it.
      if (sh_->threads == 0) throw;
    }
  }
  sh_->q.push_back(std::move(fn));
  sh_->cv.notify_one();
}

void CallPool::close() {
  std::lock_guard lock(sh_->mu);
  sh_->closed = true;
  sh_->q.clear();
  sh_->cv.notify_all();
}

void CallPool::work(std::shared_ptr<Shared> sh) {
  std::unique_lock lock(sh->mu);
  while (true) {
    if (sh->q.empty()) {
      ++sh->idle;
      bool woke = sh->cv.wait_for(lock, std::chrono::seconds(30), [&] { return sh->closed || !sh->q.empty(); });
      --sh->idle;
      if (!woke || sh->q.empty()) {
        --sh->threads;
        return;
      }
    }
    auto fn = std::move(sh->q.front());
    sh->q.pop_front();
    lock.unlock();
    guarded("bound call", fn);
    lock.lock();
  }
}

void ShellWindow::connectCalls(WebKitUserContentManager* ucm) {
  std::string runtime = runtimeScript();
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

gboolean ShellWindow::onCallMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* r,
                                    gpointer p) {
  auto* self = static_cast<ShellWindow*>(p);
  JSCContext* jsc = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(r);
  try {
    std::string message;
    if (jsc_value_is_string(value)) {
      char* s = jsc_value_to_string(value);
      message = s ? s : "";
      g_free(s);
    }
    self->pool_.submit([self, r, jsc, message = std::move(message)] {
      auto out = self->router_.handle(message);
      if (self->smokeLog_) {
        std::string line = "lumenquill: t=" + std::to_string(unixMicros()) + " call " + out.method + " -> " + out.text + "\n";
        std::fputs(line.c_str(), stderr);
      }
      self->onMain([self, r, jsc, text = std::move(out.text)] { self->reply(r, jsc, text); });
    });
  } catch (const std::exception& e) {
    // No worker could take the call: the page still gets its answer.
    guarded("answering a call", [&] {
      self->reply(r, jsc, encodeJson({{"ok", false}, {"error", std::string("cannot run the call: ") + e.what()}}));
    });
  }
  return TRUE;
}

}  // namespace lq::shell

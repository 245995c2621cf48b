#pragma once
// The parts of the bridge between page and backend that need no window: routing a page
// call to its binding, batching events into scripts, reading dropped URI lists, and the
// runtime the page sees as window.lumenquill.
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/shell/binding.hpp"
#include "platform/error.hpp"

namespace lq::shell {

// JSON text with invalid UTF-8 replaced instead of thrown: a backend string that is not
// UTF-8 (a file name, a tool's output) must still reach the page.
std::string encodeJson(const nlohmann::json& value);

// The reply that rejects a call with message; every rejection the page gets is this.
// kind: the problem's name, for the page to explain; absent when there is none.
std::string errorReply(std::string_view message, std::string_view kind = "");

class Router {
 public:
  // Fails on two bindings of one name: the page could reach only one of them.
  static Result<Router> make(std::vector<Binding> bindings);

  struct Reply {
    std::string method;  // "" when the message named none
    std::string text;    // {"ok":true,"value":…} or {"ok":false,"error":"…"}
  };
  // One call as the runtime posts it: {"key": key, "method": name, "args": [...]}. Runs
  // the binding on the calling thread; nothing thrown by it escapes. A message without
  // the key is refused before anything runs (an empty key admits every message).
  Reply handle(std::string_view message, std::string_view key = {}) const;

  // How the call a message names is run: its binding's lane and time limit; a message
  // that names none is answered at once, so it is quick.
  struct Route {
    Lane lane = Lane::Quick;
    std::chrono::milliseconds timeLimit{0};
  };
  Route route(std::string_view message) const;

 private:
  std::vector<Binding> bindings_;
  std::unordered_map<std::string, std::size_t> index_;
};

// Events from any thread, queued in arrival order (so each thread's own order holds) and
// taken on the main thread as one script per main-loop turn.
class EventQueue {
 public:
  // True when the caller has to schedule a flush: the queue had none pending.
  bool push(const std::string& name, const nlohmann::json& payload);
  // The oldest events, as one script for the page, of at most about maxBytes (but at
  // least one event); "" when none. `more` tells whether events remain, in which case
  // the flush stays scheduled.
  std::string take(std::size_t maxBytes, bool& more);
  // The flush ends without taking (the page is not ready): a later push or reschedule()
  // schedules anew.
  void unschedule();
  // True when events wait and no flush is scheduled; the caller then schedules one.
  bool reschedule();
  // Later pushes are dropped: the window is gone.
  void close();
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::deque<std::string> q_;  // each one `["name",payload]`
  bool scheduled_ = false;
  bool closed_ = false;
};

// The local paths of a text/uri-list (RFC 2483): file URIs decoded, comments and other
// schemes skipped.
std::vector<std::string> pathsFromUriList(std::string_view list);

// "*.mp3;*.wav" → {"*.mp3", "*.wav"}; blanks around patterns and empty ones dropped.
std::vector<std::string> splitPatterns(std::string_view patterns);

// The Content-Type the page's files are served with.
std::string mimeType(std::string_view path);

// The script injected at document start, before any page script; it sends key with
// every call. mediaBase is where the player's media is served ("" for none).
std::string runtimeScript(std::string_view key, const std::string& mediaBase = "");

// The page's content policy; media only from mediaOrigin ("" for none).
std::string contentSecurityPolicy(const std::string& mediaOrigin);

// Script arguments for the runtime's drop and drag entry points.
std::string dropScript(int x, int y, const std::vector<std::string>& paths);
std::string dragScript(int x, int y);
std::string dragLeaveScript();

}  // namespace lq::shell

#pragma once
// Cancellation contexts: a tree of stop sources. A child is cancelled when it is
// cancelled itself or when any ancestor is; cancelling a child leaves the parent alone.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <stop_token>

#include "platform/error.hpp"

namespace lq {

class Context {
 public:
  // A root context; it is cancelled only through cancel().
  static Context background();

  // A new context that is cancelled with this one, or on its own cancel().
  Context child() const;

  // Safe from any thread, any number of times, also after the work has ended.
  void cancel() const { state_->source.request_stop(); }
  bool canceled() const { return state_->source.stop_requested(); }
  std::stop_token token() const { return state_->source.get_token(); }
  // The error that work stopped by this context reports.
  Error err() const { return canceledError(); }

 private:
  struct State {
    std::stop_source source;
    std::unique_ptr<std::stop_callback<std::function<void()>>> link;
  };
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// Cancels a context once a time has passed, unless destroyed first.
class Timeout {
 public:
  Timeout(Context ctx, std::chrono::milliseconds after);
  ~Timeout();
  Timeout(const Timeout&) = delete;
  Timeout& operator=(const Timeout&) = delete;
  bool expired() const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace lq

#pragma once
// One answer handed from one thread to another that waits for it: the program's one
// kind of one-shot wait. Built on std::promise/std::future; the first answer counts and
// later ones are dropped, so several parties may race to give it (a dialog and the
// window closing). Shared by both sides through a shared_ptr.
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <utility>

namespace lq {

template <class T>
class OneShot {
 public:
  // Any thread; only the first call counts.
  void settle(T value) {
    if (!settled_.exchange(true)) promise_.set_value(std::move(value));
  }
  // Blocks until settled and takes the answer; once.
  T wait() { return future_.get(); }
  // The answer, or nothing when none comes within timeout; takes it, once.
  std::optional<T> waitFor(std::chrono::milliseconds timeout) {
    if (future_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future_.get();
  }

 private:
  std::atomic<bool> settled_{false};
  std::promise<T> promise_;
  std::future<T> future_ = promise_.get_future();
};

}  // namespace lq

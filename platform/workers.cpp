#include "platform/workers.hpp"

#include <stdexcept>

namespace lq {

Workers::~Workers() {
  close();
  join(std::chrono::milliseconds::max());
}

void Workers::start(std::move_only_function<void()> fn) {
  std::lock_guard lock(mu_);
  if (closed_) throw std::runtime_error("the program is quitting");
  reap();
  Worker& w = list_.emplace_back();
  try {
    w.thread = std::thread([this, &w, fn = std::move(fn)]() mutable {
      // Exceptions are the body's to handle; one that escapes ends the program as any
      // escaping thread would.
      fn();
      fn = nullptr;
      std::lock_guard lock(mu_);
      w.done = true;
      --running_;
      ended_.notify_all();
    });
  } catch (...) {
    list_.pop_back();
    throw;
  }
  ++running_;
}

void Workers::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
}

bool Workers::join(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  auto none = [&] { return running_ == 0; };
  bool ended = true;
  if (timeout == std::chrono::milliseconds::max()) {
    ended_.wait(lock, none);
  } else {
    ended = ended_.wait_for(lock, timeout, none);
  }
  reap();
  return ended;
}

std::size_t Workers::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

void Workers::reap() {
  for (auto it = list_.begin(); it != list_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    // Marked under the lock on its way out: all it has left to do is return.
    it->thread.join();
    it = list_.erase(it);
  }
}

}  // namespace lq

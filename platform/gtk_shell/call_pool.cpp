#include "platform/gtk_shell/call_pool.hpp"

#include <exception>
#include <vector>

#include "platform/shell/shell.hpp"

namespace lq::shell {

namespace {

void rejectGuarded(const CallPool::Reject& reject, const std::string& reason) noexcept {
  try {
    if (reject) reject(reason);
  } catch (const std::exception& e) {
    logError(std::string("rejecting a call: ") + e.what());
  } catch (...) {
    logError("rejecting a call: unexpected failure");
  }
}

}  // namespace

CallPool::~CallPool() {
  close();
  join(std::chrono::milliseconds::max());
}

void CallPool::submit(std::function<void()> fn, Reject reject) {
  std::unique_lock lock(mu_);
  if (closed_) {
    lock.unlock();
    rejectGuarded(reject, "the window is closed");
    return;
  }
  reap();
  if (idle_ <= q_.size()) {
    try {
      Worker& w = workers_.emplace_back();
      try {
        w.thread = std::thread([this, &w] { work(&w); });
        ++live_;
      } catch (...) {
        workers_.pop_back();
        throw;
      }
    } catch (const std::exception& e) {
      // The workers there are will get to it.
      if (live_ == 0) {
        lock.unlock();
        rejectGuarded(reject, std::string("cannot run the call: ") + e.what());
        return;
      }
    }
  }
  q_.push_back(Call{std::move(fn), std::move(reject)});
  cv_.notify_one();
}

void CallPool::close() {
  std::deque<Call> left;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    left.swap(q_);
    cv_.notify_all();
  }
  for (auto& c : left) rejectGuarded(c.reject, "the window is closed");
}

bool CallPool::join(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  auto until = [&] { return live_ == 0; };
  bool ended = timeout == std::chrono::milliseconds::max() ? (ended_.wait(lock, until), true)
                                                           : ended_.wait_for(lock, timeout, until);
  reap();
  return ended;
}

std::size_t CallPool::workers() const {
  std::lock_guard lock(mu_);
  return live_;
}

void CallPool::reap() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    // Marked under the lock on its way out: it no longer needs anything but to return.
    it->thread.join();
    it = workers_.erase(it);
  }
}

void CallPool::work(Worker* self) {
  std::unique_lock lock(mu_);
  while (true) {
    if (q_.empty()) {
      ++idle_;
      bool woke = cv_.wait_for(lock, idleTimeout_, [&] { return closed_ || !q_.empty(); });
      --idle_;
      if (!woke || q_.empty()) break;
    }
    Call call = std::move(q_.front());
    q_.pop_front();
    lock.unlock();
    try {
      call.fn();
    } catch (const std::exception& e) {
      logError(std::string("bound call: ") + e.what());
    } catch (...) {
      logError("bound call: unexpected failure");
    }
    call = Call{};
    lock.lock();
  }
  self->done = true;
  --live_;
  ended_.notify_all();
}

}  // namespace lq::shell

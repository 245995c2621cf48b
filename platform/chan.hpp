#pragma once
// Bounded multi-producer, multi-consumer FIFO queue with close, and a Select that
// waits on several queues at once.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lq {

// Wakes a Select when any queue it watches changes.
class Waker {
 public:
  void notify() {
    {
      std::lock_guard lk(m_);
      signaled_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return signaled_; });
    signaled_ = false;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool signaled_ = false;
};

enum class Poll { Value, Empty, Closed };

template <class T>
class Chan {
 public:
  explicit Chan(std::size_t capacity) : cap_(capacity == 0 ? 1 : capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Blocks while the queue is full. Returns false (dropping v) when the queue is closed.
  bool send(T v) {
    std::unique_lock lk(m_);
    notFull_.wait(lk, [&] { return closed_ || q_.size() < cap_; });
    if (closed_) return false;
    q_.push_back(std::move(v));
    auto wakers = wakers_;
    lk.unlock();
    notEmpty_.notify_one();
    for (auto& w : wakers) w->notify();
    return true;
  }

  // Blocks until a value arrives; nullopt once the queue is closed and empty.
  std::optional<T> recv() {
    std::unique_lock lk(m_);
    notEmpty_.wait(lk, [&] { return closed_ || !q_.empty(); });
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    lk.unlock();
    notFull_.notify_one();
    return v;
  }

  Poll tryRecv(std::optional<T>& out) {
    std::unique_lock lk(m_);
    if (!q_.empty()) {
      out.emplace(std::move(q_.front()));
      q_.pop_front();
      lk.unlock();
      notFull_.notify_one();
      return Poll::Value;
    }
    return closed_ ? Poll::Closed : Poll::Empty;
  }

  // Values already queued stay receivable; later sends fail.
  void close() {
    std::unique_lock lk(m_);
    if (closed_) return;
    closed_ = true;
    auto wakers = wakers_;
    lk.unlock();
    notEmpty_.notify_all();
    notFull_.notify_all();
    for (auto& w : wakers) w->notify();
  }

  bool closed() const {
    std::lock_guard lk(m_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lk(m_);
    return q_.size();
  }
  std::size_t capacity() const { return cap_; }

  void subscribe(const std::shared_ptr<Waker>& w) {
    std::lock_guard lk(m_);
    wakers_.push_back(w);
  }
  void unsubscribe(const std::shared_ptr<Waker>& w) {
    std::lock_guard lk(m_);
    std::erase(wakers_, w);
  }

 private:
  mutable std::mutex m_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<T> q_;
  std::size_t cap_;
  bool closed_ = false;
  std::vector<std::shared_ptr<Waker>> wakers_;
};

// Waits on several queues at once. Each step() runs the handler of one ready queue:
// with a value, or with nullopt when that queue is closed and empty, after which the
// queue is dropped from the selection. Ready queues are taken in turn, so a busy
// queue cannot starve the others.
class Select {
 public:
  Select() : waker_(std::make_shared<Waker>()) {}
  Select(const Select&) = delete;
  Select& operator=(const Select&) = delete;
  ~Select() {
    for (auto& c : cases_) c.unsubscribe();
  }

  template <class T>
  void add(std::shared_ptr<Chan<T>> ch, std::function<void(std::optional<T>)> handler) {
    ch->subscribe(waker_);
    Case c;
    c.poll = [ch, handler]() -> Poll {
      std::optional<T> v;
      Poll p = ch->tryRecv(v);
      if (p == Poll::Value) handler(std::move(v));
      if (p == Poll::Closed) handler(std::nullopt);
      return p;
    };
    std::weak_ptr<Waker> w = waker_;
    c.unsubscribe = [ch, w]() {
      if (auto s = w.lock()) ch->unsubscribe(s);
    };
    cases_.push_back(std::move(c));
  }

  bool empty() const { return cases_.empty(); }

  // Returns false when no queue is left to wait on.
  bool step() {
    while (!cases_.empty()) {
      for (std::size_t i = 0; i < cases_.size(); ++i) {
        std::size_t k = (next_ + i) % cases_.size();
        Poll p = cases_[k].poll();
        if (p == Poll::Closed) {
          cases_[k].unsubscribe();
          cases_.erase(cases_.begin() + static_cast<std::ptrdiff_t>(k));
          next_ = cases_.empty() ? 0 : k % cases_.size();
          return true;
        }
        if (p == Poll::Value) {
          next_ = (k + 1) % cases_.size();
          return true;
        }
      }
      waker_->wait();
    }
    return false;
  }

 private:
  struct Case {
    std::function<Poll()> poll;
    std::function<void()> unsubscribe;
  };
  std::shared_ptr<Waker> waker_;
  std::vector<Case> cases_;
  std::size_t next_ = 0;
};

}  // namespace lq

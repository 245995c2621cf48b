#pragma once
// The workers that answer the page's calls. A call never waits for another: an idle
// worker takes it, or a new one starts, so calls that block (a probe of a FIFO, an open
// dialog) hold back neither Ping and the cancels nor any later call. Workers that stay
// idle for a while end.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace lq::shell {

class CallPool {
 public:
  using Reject = std::function<void(const std::string& reason)>;

  explicit CallPool(std::chrono::milliseconds idleTimeout = std::chrono::seconds(30)) : idleTimeout_(idleTimeout) {}
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // Runs fn on a worker. A call that cannot run — the pool is closed, or no worker exists
  // and none can start — gets reject instead, on the calling thread, so it is answered.
  void submit(std::function<void()> fn, Reject reject);
  // Later calls are rejected, and so are the queued ones that no worker has taken yet;
  // calls running go on.
  void close();
  // After close(): waits up to timeout for the running calls to end and joins their
  // workers. False when some still run.
  bool join(std::chrono::milliseconds timeout);

  std::size_t workers() const;

 private:
  struct Call {
    std::function<void()> fn;
    Reject reject;
  };
  struct Worker {
    std::thread thread;
    bool done = false;
  };
  void work(Worker* self);
  // Joins the workers that have ended. Lock held.
  void reap();

  const std::chrono::milliseconds idleTimeout_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable ended_;
  std::deque<Call> q_;
  std::list<Worker> workers_;
  std::size_t idle_ = 0;
  std::size_t live_ = 0;
  bool closed_ = false;
};

}  // namespace lq::shell

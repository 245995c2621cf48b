#pragma once
// Threads that are owned, never detached: each is joined once it has ended, and join()
// waits, within a bound, for the rest. Once closed, no new one starts, so after a join
// that returns true nothing of the set runs any more.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace lq {

class Workers {
 public:
  Workers() = default;
  // Closes and joins every thread, however long they take.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs fn on a thread of its own; what fn holds is released before the thread counts as
  // ended. Throws when closed or when no thread can start (fn is then dropped unrun).
  void start(std::move_only_function<void()> fn);
  // Later start()s throw.
  void close();
  // Waits up to timeout for every thread to end. True when none runs.
  bool join(std::chrono::milliseconds timeout);
  std::size_t running() const;

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };
  void reap();  // lock held

  mutable std::mutex mu_;
  std::condition_variable ended_;
  std::list<Worker> list_;
  std::size_t running_ = 0;
  bool closed_ = false;
};

}  // namespace lq

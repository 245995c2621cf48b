#pragma once
// The workers that answer the page's calls, in two lanes. Quick calls (Ping, the
// cancels, lookups in memory) have workers of their own, so they never wait behind a
// call that blocks. Other calls share a bounded set of workers, a few per processor,
// and wait in a queue when all are busy, so calls that block (a probe of a FIFO, an
// open dialog) cost neither unbounded threads nor descriptors. A call may be given a
// time limit, counted from its submission: past it the call is refused, taken out of
// the queue when it has not started. Workers that stay idle for a while end.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/binding.hpp"
#include "platform/workers.hpp"

namespace lq::shell {

class CallPool {
 public:
  using Reject = std::function<void(const std::string& reason)>;

  struct Limits {
    std::size_t blocking = defaultBlockingWorkers();
    std::size_t quick = 2;
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(30);
  };
  static std::size_t defaultBlockingWorkers();

  CallPool() : CallPool(Limits{}) {}
  explicit CallPool(Limits limits);
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // Runs fn on a worker of the lane. A call that cannot run — the pool is closed, or no
  // worker exists and none can start — gets reject instead, on the calling thread, so
  // it is answered. A call still unfinished timeLimit after this (zero: no limit) gets
  // reject on the pool's own thread; fn, when it has started, runs on to its end, and
  // whatever answers must then let only the first of the two through.
  void submit(Lane lane, std::function<void()> fn, Reject reject,
              std::chrono::milliseconds timeLimit = std::chrono::milliseconds::zero());
  // Later calls are rejected, and so are the queued ones that no worker has taken yet;
  // calls running go on.
  void close();
  // After close(): waits up to timeout for the running calls to end and joins their
  // workers. False when some still run.
  bool join(std::chrono::milliseconds timeout);

  std::size_t workers() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Call {
    std::uint64_t id = 0;
    std::function<void()> fn;
    Reject reject;
    Clock::time_point deadline = Clock::time_point::max();
    std::chrono::milliseconds limit{0};
  };
  struct Queue {
    std::size_t max = 0;
    std::deque<Call> calls;
    std::size_t idle = 0;
    std::size_t live = 0;
  };
  struct Running {
    std::uint64_t id;
    Reject reject;
    Clock::time_point deadline;
    std::chrono::milliseconds limit;
  };

  void work(Lane lane);
  void watch();
  // The calls past their deadline, taken out of the queue or marked answered. Lock held.
  std::vector<std::pair<Reject, std::string>> overdueLocked(Clock::time_point now);
  Queue& queue(Lane lane) { return lane == Lane::Quick ? quick_ : blocking_; }

  const std::chrono::milliseconds idleTimeout_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable watchCv_;
  Queue blocking_, quick_;
  std::list<Running> running_;  // started calls with a deadline
  std::uint64_t nextId_ = 1;
  std::size_t limited_ = 0;  // calls with a deadline not yet answered or finished
  bool watching_ = false;
  bool closed_ = false;
  Workers threads_;  // last: its destructor joins before the rest goes
};

}  // namespace lq::shell

/*
 * Runs submitted calls on worker threads in two lanes, each with its own queue and cap, and
 * rejects calls that outlast their limit. submit queues a call and starts a worker when the idle
 * ones are spoken for; work takes calls until it has been idle too long or the pool closes. A
 * watch thread, started when a limited call comes in, sleeps until the nearest deadline. One mutex
 * guards the queues, the running list and the counters, and is released while calls and rejections
 * run.
 */
#include "platform/gtk_shell/call_pool.hpp"

#include <algorithm>
#include <exception>
#include <vector>

#include "platform/fs.hpp"
#include "platform/shell/shell.hpp"

namespace lq::shell {

namespace {

// Rejections run in loops over several calls and on the watch thread, so a throwing one is logged
// here and the rest still get their answer.
void rejectGuarded(const CallPool::Reject& reject, const std::string& reason) noexcept {
  try {
    if (reject) reject(reason);
  } catch (const std::exception& e) {
    logError(std::string("rejecting a call: ") + e.what());
  } catch (...) {
    logError("rejecting a call: unexpected failure");
  }
}

std::string limitText(std::chrono::milliseconds limit) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  // Whole seconds are cut, not rounded: 1500 ms reads "1 s", 999 ms reads "999 ms".
  return s >= 1 ? std::to_string(s) + " s" : std::to_string(limit.count()) + " ms";
}

}  // namespace

std::size_t CallPool::defaultBlockingWorkers() {
  // Four per processor with a floor of 16: 2 processors give 16, 8 give 32.
  return std::max<std::size_t>(16, 4 * static_cast<std::size_t>(sys::cpuCount()));
}

CallPool::CallPool(Limits limits) : idleTimeout_(limits.idleTimeout) {
  // With a maximum of 0 submit would never start a worker and the call would wait in its queue, so
  // each lane gets at least one.
  blocking_.max = std::max<std::size_t>(limits.blocking, 1);
  quick_.max = std::max<std::size_t>(limits.quick, 1);
}

CallPool::~CallPool() {
  // close comes first so that waiting threads wake and leave. They use this object, so they must
  // have ended before its members go.
  close();
  join(std::chrono::milliseconds::max());
}

void CallPool::submit(Lane lane, std::function<void()> fn, Reject reject, std::chrono::milliseconds timeLimit) {
  std::unique_lock lock(mu_);
  if (closed_) {
    lock.unlock();
    rejectGuarded(reject, "the window is closed");
    return;
  }
  Queue& q = queue(lane);
  // Each queued call is counted against one idle worker. With 2 idle and 1 queued the new call has
  // a worker left; with 1 idle and 1 queued it needs another, if the lane is below its cap.
  if (q.idle <= q.calls.size() && q.live < q.max) {
    try {
      threads_.start([this, lane] { work(lane); });
      // Counted under the lock, which the new thread needs first in work, so it can't leave before
      // it is counted.
      ++q.live;
    } catch (const std::exception& e) {
      // The workers there are will get to it.
      if (q.live == 0) {
        lock.unlock();
        rejectGuarded(reject, std::string("cannot run the call: ") + e.what());
        return;
      }
    }
  }
  Call call{nextId_++, std::move(fn), std::move(reject)};
  if (timeLimit > std::chrono::milliseconds::zero()) {
    call.deadline = Clock::now() + timeLimit;
    call.limit = timeLimit;
    ++limited_;
    if (!watching_) {
      try {
        threads_.start([this] { watch(); });
        watching_ = true;
      } catch (const std::exception&) {
        // Without a watch the call still runs; it only loses its limit.
      }
    }
    // The new deadline may be earlier than the one the watch sleeps towards, so it has to look
    // again.
    watchCv_.notify_one();
  }
  q.calls.push_back(std::move(call));
  // Workers of both lanes wait on this one condition; waking a single one could pick the wrong
  // lane and leave the call lying.
  cv_.notify_all();
}

void CallPool::close() {
  std::deque<Call> left;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (Queue* q : {&blocking_, &quick_}) {
      for (auto& c : q->calls) left.push_back(std::move(c));
      q->calls.clear();
    }
    cv_.notify_all();
    watchCv_.notify_all();
  }
  // Rejected after the lock is released. Calls already running are not touched here and go on to
  // their end.
  for (auto& c : left) rejectGuarded(c.reject, "the window is closed");
}

bool CallPool::join(std::chrono::milliseconds timeout) { return threads_.join(timeout); }

std::size_t CallPool::workers() const {
  std::lock_guard lock(mu_);
  return blocking_.live + quick_.live;
}

void CallPool::work(Lane lane) {
  std::unique_lock lock(mu_);
  Queue& q = queue(lane);
  while (true) {
    if (q.calls.empty()) {
      ++q.idle;
      bool woke = cv_.wait_for(lock, idleTimeout_, [&] { return closed_ || !q.calls.empty(); });
      --q.idle;
      // Left when the idle time is up or the pool has closed.
      if (!woke || q.calls.empty()) break;
    }
    Call call = std::move(q.calls.front());
    q.calls.pop_front();
    const std::uint64_t id = call.id;
    const bool limited = call.deadline != Clock::time_point::max();
    // Listed with a copy of reject, so the watch can answer for the call while fn is still
    // running.
    if (limited) running_.push_back(Running{id, call.reject, call.deadline, call.limit});
    lock.unlock();
    try {
      call.fn();
    } catch (const std::exception& e) {
      logError(std::string("bound call: ") + e.what());
    } catch (...) {
      logError("bound call: unexpected failure");
    }
    // Destroys the function and what it captured before the lock is taken again, so their
    // destructors don't run under it.
    call = Call{};
    lock.lock();
    if (limited) {
      // Still listed: it ended in time, and its limit no longer counts.
      auto it = std::find_if(running_.begin(), running_.end(), [&](const Running& r) { return r.id == id; });
      if (it != running_.end()) {
        running_.erase(it);
        --limited_;
      }
    }
  }
  --q.live;
}

// Takes overdue calls out of the queues and the running list; mu_ must be held. The rejections are
// returned, not run, so the caller can release the lock first. A call without a limit has the
// deadline max() and is never later than now.
std::vector<std::pair<CallPool::Reject, std::string>> CallPool::overdueLocked(Clock::time_point now) {
  std::vector<std::pair<Reject, std::string>> out;
  for (Queue* q : {&blocking_, &quick_}) {
    for (auto it = q->calls.begin(); it != q->calls.end();) {
      if (it->deadline > now) {
        ++it;
        continue;
      }
      out.emplace_back(std::move(it->reject), "no answer within " + limitText(it->limit));
      // A queued call is erased and never runs. A running one only loses its entry below: its
      // function goes on and keeps its worker busy.
      it = q->calls.erase(it);
      --limited_;
    }
  }
  for (auto it = running_.begin(); it != running_.end();) {
    if (it->deadline > now) {
      ++it;
      continue;
    }
    out.emplace_back(std::move(it->reject), "no answer within " + limitText(it->limit));
    it = running_.erase(it);
    --limited_;
  }
  return out;
}

void CallPool::watch() {
  std::unique_lock lock(mu_);
  while (!closed_) {
    auto next = Clock::time_point::max();
    for (Queue* q : {&blocking_, &quick_})
      for (const auto& c : q->calls) next = std::min(next, c.deadline);
    for (const auto& r : running_) next = std::min(next, r.deadline);
    // No limited call is left. The watch stays for one idle time in case another comes, then ends;
    // a later submit starts a new one.
    if (next == Clock::time_point::max()) {
      watchCv_.wait_for(lock, idleTimeout_);
      if (limited_ == 0) break;
      continue;
    }
    watchCv_.wait_until(lock, next);
    auto late = overdueLocked(Clock::now());
    // Nothing is late when a notification or a spurious wake-up came first; the nearest deadline
    // is then worked out afresh.
    if (late.empty()) continue;
    lock.unlock();
    for (auto& [reject, reason] : late) rejectGuarded(reject, reason);
    lock.lock();
  }
  // Cleared under the same lock as the last look at limited_, so a submit either is seen by this
  // watch or starts its own.
  watching_ = false;
}

}  // namespace lq::shell

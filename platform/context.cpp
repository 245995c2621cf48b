#include "platform/context.hpp"

#include <mutex>
#include <thread>

namespace lq {

Context Context::background() { return Context(std::make_shared<State>()); }

Context Context::child() const {
  auto s = std::make_shared<State>();
  // The callback holds only the child's stop source, not the child's state, so a
  // parent that lives long does not keep finished children alive beyond the link.
  std::stop_source childSource = s->source;
  s->link = std::make_unique<std::stop_callback<std::function<void()>>>(
      state_->source.get_token(), std::function<void()>([childSource]() mutable { childSource.request_stop(); }));
  return Context(std::move(s));
}

struct Timeout::State {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool expired = false;
  std::thread timer;
};

Timeout::Timeout(Context ctx, std::chrono::milliseconds after) : s_(std::make_shared<State>()) {
  s_->timer = std::thread([s = s_, ctx = std::move(ctx), after] {
    std::unique_lock lk(s->m);
    if (s->cv.wait_for(lk, after, [&] { return s->done; })) return;
    s->expired = true;
    lk.unlock();
    ctx.cancel();
  });
}

Timeout::~Timeout() {
  {
    std::lock_guard lk(s_->m);
    s_->done = true;
  }
  s_->cv.notify_all();
  s_->timer.join();
}

bool Timeout::expired() const {
  std::lock_guard lk(s_->m);
  return s_->expired;
}

}  // namespace lq

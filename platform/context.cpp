#include "platform/context.hpp"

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

}  // namespace lq

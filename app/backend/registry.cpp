/*
 * Keeps one mutex-guarded map from key to cancellable context, shared by the workers that hold
 * entries and the callers that cancel them. Adding work hands out an entry, and that entry takes
 * its key out of the map again when it is released or destroyed.
 */
#include "app/backend/registry.hpp"

#include <utility>
#include <vector>

namespace lq::backend {

Registry::Entry::Entry(Entry&& other) noexcept
    : reg_(std::exchange(other.reg_, nullptr)), key_(std::move(other.key_)), ctx_(other.ctx_), held_(other.held_) {}

Registry::Entry::~Entry() {
  if (!reg_) return;
  release();
  ctx_.cancel();
}

// Clearing held_ makes a second call, or the destructor's, do nothing, so it cannot erase the same
// key once newer work has taken it.
void Registry::Entry::release() {
  if (!reg_ || !held_) return;
  held_ = false;
  reg_->remove(key_);
}

std::optional<Registry::Entry> Registry::add(const std::string& key, const Context& parent, std::string tag) {
  std::lock_guard lk(mu_);
  if (running_.contains(key)) return std::nullopt;
  Context ctx = parent.child();
  running_.emplace(key, Running{ctx, std::move(tag)});
  return Entry(this, key, std::move(ctx));
}

void Registry::cancel(const std::string& key) const {
  std::optional<Context> c;
  {
    std::lock_guard lk(mu_);
    if (auto it = running_.find(key); it != running_.end()) c = it->second.ctx;
  }
  // Cancelled on a copy after the lock is dropped, so whatever reacts by removing its key can take
  // mu_, which is not recursive.
  if (c) c->cancel();
}

void Registry::cancelAll() const {
  std::vector<Context> all;
  {
    std::lock_guard lk(mu_);
    for (const auto& [key, r] : running_) all.push_back(r.ctx);
  }
  for (const auto& c : all) c.cancel();
}

std::size_t Registry::size() const {
  std::lock_guard lk(mu_);
  return running_.size();
}

bool Registry::contains(const std::string& key) const {
  std::lock_guard lk(mu_);
  return running_.contains(key);
}

bool Registry::anyTagged(const std::string& tag) const {
  std::lock_guard lk(mu_);
  for (const auto& [key, r] : running_)
    if (r.tag == tag) return true;
  return false;
}

void Registry::remove(const std::string& key) {
  std::lock_guard lk(mu_);
  running_.erase(key);
}

}  // namespace lq::backend

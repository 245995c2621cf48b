/*
 * Keeps the set of offered paths and a two-way map between paths and random handles, all under one
 * mutex. A path has to be offered before handleFor will draw a handle for it, and resolve then
 * turns that handle back into the path.
 */
#include "app/backend/media_handles.hpp"

#include "app/backend/records.hpp"
#include "platform/random.hpp"

namespace lq::backend {

void MediaHandles::offer(const std::vector<std::string>& paths) {
  std::lock_guard lock(mu_);
  for (const auto& p : paths)
    if (!p.empty()) offered_.insert(p);
}

Result<std::string> MediaHandles::handleFor(const std::string& path) {
  {
    std::lock_guard lock(mu_);
    if (!offered_.contains(path)) return fail("not a file of the list: " + quote(path));
    if (auto it = byPath_.find(path); it != byPath_.end()) return it->second;
  }
  // Drawn outside the lock; a second caller for the same path keeps the first handle.
  auto drawn = sys::newUUID();
  if (!drawn) return fail("no random source for a media handle");
  const std::string& h = *drawn;
  std::lock_guard lock(mu_);
  // If another caller stored a handle meanwhile, emplace changes nothing and the fresh draw is
  // dropped, so byHandle_ gains no second handle for the path.
  auto [it, fresh] = byPath_.emplace(path, h);
  if (fresh) byHandle_.emplace(h, path);
  return it->second;
}

bool MediaHandles::offered(const std::string& path) const {
  std::lock_guard lock(mu_);
  return offered_.contains(path);
}

std::optional<std::string> MediaHandles::resolve(std::string_view handle) const {
  std::lock_guard lock(mu_);
  if (auto it = byHandle_.find(std::string(handle)); it != byHandle_.end()) return it->second;
  return std::nullopt;
}

}  // namespace lq::backend

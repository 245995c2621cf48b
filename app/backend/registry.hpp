#pragma once
// Running work that the page can cancel by key: jobs by id, downloads by model name.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/context.hpp"

namespace lq::backend {

class Registry {
 public:
  // Held by the worker for as long as the work runs. Its key goes on release() or when it
  // is destroyed, whichever comes first, so every way out of the work removes it; the
  // destructor also cancels the work's context, which frees what hangs on it.
  class Entry {
   public:
    Entry(Entry&& other) noexcept;
    Entry& operator=(Entry&&) = delete;
    ~Entry();

    const Context& context() const { return ctx_; }
    // Removes the key now: before the work's final report, so whoever reacts to that
    // report finds the key free again.
    void release();

   private:
    friend class Registry;
    Entry(Registry* reg, std::string key, Context ctx) : reg_(reg), key_(std::move(key)), ctx_(std::move(ctx)) {}
    Registry* reg_;  // null once moved from
    std::string key_;
    Context ctx_;
    bool held_ = true;
  };

  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Registers a child of parent under key; nothing when the key is taken. The registry
  // must outlive the entry. The tag says what the work uses (a job's model).
  std::optional<Entry> add(const std::string& key, const Context& parent, std::string tag = "");
  void cancel(const std::string& key) const;
  void cancelAll() const;
  std::size_t size() const;
  bool contains(const std::string& key) const;
  bool anyTagged(const std::string& tag) const;

 private:
  void remove(const std::string& key);

  mutable std::mutex mu_;
  struct Running {
    Context ctx;
    std::string tag;
  };
  std::unordered_map<std::string, Running> running_;
};

}  // namespace lq::backend

#pragma once
// Tells when the entries of one folder change: a file placed, removed, renamed or
// finished writing. Backed by inotify; a folder that does not exist (yet, or any more)
// is looked for again every second, and its appearance counts as a change.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace lq {

class FolderWatch {
 public:
  struct Options {
    // Changes this close together make one call.
    std::chrono::milliseconds settle{std::chrono::milliseconds(150)};
    // Names whose changes count; all when empty.
    std::function<bool(std::string_view name)> relevant;
  };

  // onChange runs on the watch's own thread, never two at once, and must not destroy
  // the watch.
  static Result<std::unique_ptr<FolderWatch>> start(std::string dir, std::function<void()> onChange, Options opts);
  static Result<std::unique_ptr<FolderWatch>> start(std::string dir, std::function<void()> onChange) {
    return start(std::move(dir), std::move(onChange), Options{});
  }
  // Stops the thread; no call runs after it returns.
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  struct Impl;

 private:
  explicit FolderWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lq

#pragma once
// Which files the page may play. Only paths the user handed to the program (dropped on
// the window or picked in the open dialog) get a handle; the media server answers
// handles only, so the page can never name a path of its own choosing.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/error.hpp"

namespace lq::backend {

class MediaHandles {
 public:
  void offer(const std::vector<std::string>& paths);
  // The same unguessable handle for the same path every time; a path that was never
  // offered is refused.
  Result<std::string> handleFor(const std::string& path);
  std::optional<std::string> resolve(std::string_view handle) const;
  // Whether the user handed the file over: in this run, or in the run that saved the
  // list it came back with.
  bool offered(const std::string& path) const;

 private:
  mutable std::mutex mu_;
  std::unordered_set<std::string> offered_;
  std::unordered_map<std::string, std::string> byPath_;
  std::unordered_map<std::string, std::string> byHandle_;
};

}  // namespace lq::backend

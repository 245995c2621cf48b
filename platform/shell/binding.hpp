#pragma once
// What the page can call: a method name and the function that answers it.
#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.hpp"

namespace lq::shell {

// args is the JSON array of the call's arguments. A rejection carries the message text
// the page sees.
using BoundMethod = std::function<Result<nlohmann::json>(const nlohmann::json& args)>;

// Quick calls answer from memory at once and have workers of their own; the others
// may block and share a bounded set.
enum class Lane { Blocking, Quick };

struct Binding {
  std::string name;
  BoundMethod call;
  Lane lane = Lane::Blocking;
  // Past this the call is answered with a refusal (zero: no limit): for calls that can
  // hang on the file system, not for those that wait on the user.
  std::chrono::milliseconds timeLimit{0};
};

}  // namespace lq::shell

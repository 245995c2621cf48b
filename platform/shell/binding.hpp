#pragma once
// What the page can call: a method name and the function that answers it.
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.hpp"

namespace lq::shell {

// args is the JSON array of the call's arguments. A rejection carries the message text
// the page sees.
using BoundMethod = std::function<Result<nlohmann::json>(const nlohmann::json& args)>;

struct Binding {
  std::string name;
  BoundMethod call;
};

}  // namespace lq::shell

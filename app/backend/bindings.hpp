#pragma once
// The table the shell routes page calls through: method name → decode the JSON
// arguments, run the operation, encode the result. A rejection carries the message text.
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace lq::backend {

class App;

// args is the JSON array of the call's arguments. Arguments that do not decode into the
// declared types reject before the operation runs. Operations that return nothing
// resolve with JSON null.
using BoundMethod = std::function<Result<nlohmann::json>(const nlohmann::json& args)>;

struct Binding {
  std::string name;
  BoundMethod call;
};

// Exactly the page-callable operations of the service (not Startup).
std::vector<Binding> Bindings(App& app);

}  // namespace lq::backend

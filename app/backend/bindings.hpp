#pragma once
// The table the shell routes page calls through: method name → decode the JSON
// arguments, run the operation, encode the result. A rejection carries the message text.
#include <vector>

#include "platform/shell/binding.hpp"

namespace lq::backend {

class App;

// Exactly the page-callable operations of the service (not Startup). Arguments that do
// not decode into the declared types reject before the operation runs. Operations that
// return nothing resolve with JSON null.
std::vector<shell::Binding> Bindings(App& app);

}  // namespace lq::backend

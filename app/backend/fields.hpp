#pragma once
// What the page's records, the session file and the bindings share: reading typed
// fields out of a JSON object, and the one form text and paths take on the way out
// (valid UTF-8 for text, a reversible form for paths).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.hpp"

namespace lq::backend {

using Field = std::variant<std::string*, bool*, std::int64_t*>;

// Reads each key that is present and not null into its field; unknown keys are ignored.
// A value of the wrong JSON type is an error naming where + key ("[0].settings.translate:
// expected a boolean"); obj itself must be an object.
Status readFields(const nlohmann::json& obj, const std::string& where,
                  std::initializer_list<std::pair<const char*, Field>> fields);

// Text on its way to the page: each byte of an invalid UTF-8 sequence becomes U+FFFD.
std::string text(std::string_view s);
// Paths and file names go out in a form that comes back byte for byte (utf8::encodePath).
std::string pathText(std::string_view s);
// The bytes of paths that came back from the page in that form.
void decodePaths(std::initializer_list<std::string*> paths);

}  // namespace lq::backend

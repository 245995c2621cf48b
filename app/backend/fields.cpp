/*
 * Copies typed values from a JSON object into variables the caller points at, and converts text
 * and paths between program bytes and page form. Fields are read in list order up to the first bad
 * value, so earlier targets may already be overwritten on failure.
 */
#include "app/backend/fields.hpp"

#include <nlohmann/json.hpp>

#include "platform/utf8.hpp"

namespace lq::backend {

using nlohmann::json;

namespace {

Status readField(const json& obj, const std::string& where, const char* key, Field f) {
  auto it = obj.find(key);
  // The target keeps its old value here, so whatever the caller initialised it with serves as the
  // default.
  if (it == obj.end() || it->is_null()) return {};
  const std::string name = where + key;
  if (auto s = std::get_if<std::string*>(&f)) {
    if (!it->is_string()) return fail(name + ": expected a string");
    **s = it->get<std::string>();
  } else if (auto b = std::get_if<bool*>(&f)) {
    if (!it->is_boolean()) return fail(name + ": expected a boolean");
    **b = it->get<bool>();
  } else {
    if (!it->is_number_integer()) return fail(name + ": expected an integer");
    *std::get<std::int64_t*>(f) = it->get<std::int64_t>();
  }
  return {};
}

}  // namespace

Status readFields(const json& obj, const std::string& where, std::initializer_list<std::pair<const char*, Field>> fields) {
  // Drops the trailing separator of the prefix: "[0].settings." is reported as "[0].settings:
  // expected an object".
  if (!obj.is_object()) return fail((where.empty() ? std::string("value") : where.substr(0, where.size() - 1)) +
                                    ": expected an object");
  for (const auto& [key, f] : fields) LQ_TRY(readField(obj, where, key, f));
  return {};
}

std::string text(std::string_view s) { return utf8::sanitize(s); }

std::string pathText(std::string_view s) { return utf8::encodePath(s); }

void decodePaths(std::initializer_list<std::string*> paths) {
  for (auto* p : paths) *p = utf8::decodePath(*p);
}

}  // namespace lq::backend

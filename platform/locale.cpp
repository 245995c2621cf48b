#include "platform/locale.hpp"

#include <string_view>

namespace lq::sys {

std::vector<std::string> languagesFromEnvironment(const std::function<const char*(const char*)>& getenv) {
  auto value = [&](const char* name) -> std::string_view {
    const char* v = getenv(name);
    return v ? v : "";
  };
  std::string_view messages;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (messages = value(name); !messages.empty()) break;
  }
  std::vector<std::string> out;
  // The C locale turns LANGUAGE off, as gettext does: a desktop without a language
  // set speaks English whatever LANGUAGE says.
  const std::string_view base = messages.substr(0, messages.find_first_of(".@"));
  if (messages.empty() || base == "C" || base == "POSIX") return out;
  std::string_view list = value("LANGUAGE");
  while (!list.empty()) {
    const auto colon = list.find(':');
    if (auto one = list.substr(0, colon); !one.empty()) out.emplace_back(one);
    list = colon == std::string_view::npos ? "" : list.substr(colon + 1);
  }
  out.emplace_back(messages);
  return out;
}

}  // namespace lq::sys

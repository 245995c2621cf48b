#pragma once
// The languages the desktop asks programs to speak in, most wanted first, as the
// desktop names them ("de_DE.UTF-8", "pt_BR", "fr"). The page picks the first one it
// has a catalogue for.
#include <functional>
#include <string>
#include <vector>

namespace lq::sys {

std::vector<std::string> desktopLanguages();

// gettext's order over an environment lookup: the messages locale is LC_ALL, else
// LC_MESSAGES, else LANG (the first that is set and not empty); unless that is C or
// POSIX, LANGUAGE's colon-separated list comes before it. Nothing set: none.
std::vector<std::string> languagesFromEnvironment(const std::function<const char*(const char*)>& getenv);

}  // namespace lq::sys

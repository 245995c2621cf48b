/*
 * Reads the desktop's languages from the process environment alone, through ::getenv.
 */
#include <cstdlib>

#include "platform/locale.hpp"

namespace lq::sys {

std::vector<std::string> desktopLanguages() { return languagesFromEnvironment(::getenv); }

}  // namespace lq::sys

// Where macOS keeps the running program and the user's configuration.
#include <mach-o/dyld.h>
#include <stdlib.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/fs.hpp"

namespace lq::sys {

Result<std::string> executablePath() {
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) return fail("_NSGetExecutablePath failed");
  char resolved[PATH_MAX];
  if (!::realpath(raw.c_str(), resolved)) return fail(systemError(errno, "realpath", raw.c_str()));
  return std::string(resolved);
}

Result<std::string> userConfigDir() {
  std::string home = env("HOME");
  if (home.empty()) return fail("$HOME is not defined");
  return home + "/Library/Application Support";
}

}  // namespace lq::sys

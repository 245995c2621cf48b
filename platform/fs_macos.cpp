// Where macOS keeps the running program and the user's configuration.
#include <mach-o/dyld.h>
#include <stdlib.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include <sys/stat.h>

#include <cerrno>

#include "platform/fs.hpp"

namespace lq::sys {

Result<std::string> executablePath() {
  std::uint32_t size = 0;
  // With no buffer and size 0 this call fails on purpose and stores the needed length, terminator
  // included, in size.
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) return fail("_NSGetExecutablePath failed");
  char resolved[PATH_MAX];
  // The reported path may hold links or ".." elements; realpath resolves them. It gets c_str(), so
  // the terminator counted in raw's size does not end up in the path.
  if (!::realpath(raw.c_str(), resolved)) return fail(systemError(errno, "realpath", raw.c_str()));
  return std::string(resolved);
}

Result<std::string> userConfigDir() {
  std::string home = env("HOME");
  if (home.empty()) return fail("$HOME is not defined");
  return home + "/Library/Application Support";
}

}  // namespace lq::sys

namespace lq::fs {

Result<FileStamp> stampOf(const std::string& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return fail(systemError(errno, "stat", p));
  // The same sum as on Linux, but macOS names the field st_mtimespec.
  return FileStamp{static_cast<std::int64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtimespec.tv_sec) * 1000000000 + st.st_mtimespec.tv_nsec};
}

}  // namespace lq::fs

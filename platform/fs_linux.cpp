// Where Linux keeps the running program and the user's configuration.
#include <filesystem>

#include <sys/stat.h>

#include <cerrno>

#include "platform/fs.hpp"

namespace lq::sys {

// The kernel keeps this link pointing at the running file, so neither argv[0] nor the working
// folder matters.
Result<std::string> executablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(systemError(ec.value(), "readlink", "/proc/self/exe"));
  return p.string();
}

Result<std::string> userConfigDir() {
  // env gives "" for both unset and empty, so either one falls through to $HOME.
  std::string xdg = env("XDG_CONFIG_HOME");
  if (!xdg.empty()) {
    // A relative path would mean another folder after each change of the working folder, so it is
    // an error, with no fallback to $HOME.
    if (xdg[0] != '/') return fail("path in $XDG_CONFIG_HOME is relative");
    return xdg;
  }
  std::string home = env("HOME");
  if (home.empty()) return fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return home + "/.config";
}

}  // namespace lq::sys

namespace lq::fs {

Result<FileStamp> stampOf(const std::string& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return fail(systemError(errno, "stat", p));
  // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
  return FileStamp{static_cast<std::int64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace lq::fs

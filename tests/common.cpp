/*
 * Supplies the suites with fixtures and with readers that turn a failure into an empty answer. The
 * guards change something outside themselves, a folder, a mount or the process's environment, and
 * undo it in their destructors, so nested guards must end in reverse order of creation. Set-up
 * failures surface in different ways: a status, an exception, or a recorded reason the test can
 * skip on.
 */
#include "tests/common.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/fs.hpp"

namespace lq::fs {

Status writeFile(const std::string& p, std::string_view data, unsigned mode) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(systemError(errno, "open", p));
  while (!data.empty()) {
    // write may take fewer bytes than asked, so the loop drops what was taken and goes on with the
    // rest.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return fail(systemError(e, "write", p));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return fail(systemError(errno, "close", p));
  return {};
}

}  // namespace lq::fs

namespace lq::test {

TempDir::TempDir() {
  auto d = fs::makeUniqueDir(fs::tempDir(), "lq-test-");
  if (!d) throw std::runtime_error(d.error().message());
  path_ = *d;
}
TempDir::~TempDir() { fs::removeAll(path_); }

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change, since the pointer from getenv may not survive setenv; an unset
  // variable leaves old_ empty and is unset again at the end.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}
EnvGuard::~EnvGuard() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

bool EnvGuard::ci() {
  const char* v = std::getenv("CI");
  return v && *v && std::string(v) != "false" && std::string(v) != "0";
}

std::string writeScript(const std::string& path, const std::string& body) {
  std::string tmp = path + ".tmp";
  {
    // The inner block closes the stream, so the script is complete before it is renamed.
    std::ofstream f(tmp);
    f << "#!/bin/sh\n" << body;
  }
  ::chmod(tmp.c_str(), 0755);
  // Renamed into place: a script still open for writing cannot be executed (ETXTBSY).
  ::rename(tmp.c_str(), path.c_str());
  return path;
}

std::string readAll(const std::string& path) {
  auto r = fs::readFile(path);
  return r ? *r : "";
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(readAll(path));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<std::string> entriesWithPrefix(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  if (auto names = fs::listDir(dir)) {
    for (auto& n : *names)
      if (n.starts_with(prefix)) out.push_back(n);
  }
  return out;
}

SmallFs::SmallFs(std::size_t kib, bool readOnly) {
  if (::geteuid() != 0) {
    reason_ = "needs root";
    return;
  }
  std::string opts = "size=" + std::to_string(kib) + "k,mode=0777";
  unsigned long flags = MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
  if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", flags, opts.c_str()) != 0)
    reason_ = std::string("mount tmpfs: ") + std::strerror(errno);
}

SmallFs::~SmallFs() {
  // Runs before dir_ is destroyed, so the mount is gone when the folder is removed; the lazy
  // detach works even while files in it are open.
  if (mounted()) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

bool processAlive(int pid) {
  // Signal 0 only tests for existence, and an error other than ESRCH, such as EPERM, still means
  // the process exists. Zero and negative pids would address groups.
  if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH)) return false;
  std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
  // The command name may itself contain parentheses, so the last one is sought; the state letter
  // follows it after a space.
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

}  // namespace lq::test

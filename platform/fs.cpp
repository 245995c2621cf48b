/*
 * Cleans and splits paths as plain text, wraps POSIX file calls and reads a few facts of the
 * process. The path functions never touch the disk: join and dir finish through clean, and the
 * file functions build on them. Those that can fail turn errno into an Error holding the call's
 * name and the path, except exists, isDir and removeAll, which drop the cause. Nothing is shared
 * between calls but the processor count, which is set once during static initialization.
 */
#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/durable.hpp"
#include "platform/random.hpp"

namespace lq::path {

// Splits p into views on its own bytes and keeps a stack of elements, so p must outlive the loop
// but not the result. "/a/../../b" pushes a, pops it, drops the second ".." at the root, pushes b
// and gives "/b".
std::string clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    std::size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
    std::string_view e = p.substr(i, j - i);
    i = j;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // A ".." already kept stands for an unknown folder above the start and can't be cancelled,
      // so "../.." stays as it is.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(e);
      }
      continue;
    }
    parts.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

// Doubled separators are left to clean: {"/", "a"} becomes "//a", then "/a". An absolute later
// element does not restart the path: {"a", "/b"} gives "a/b".
std::string join(std::initializer_list<std::string_view> elems) {
  std::string s;
  bool any = false;
  for (auto e : elems) {
    if (e.empty()) continue;
    if (any) s += '/';
    s += e;
    any = true;
  }
  return any ? clean(s) : "";
}

std::string base(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  auto k = p.rfind('/');
  return std::string(k == std::string_view::npos ? p : p.substr(k + 1));
}

std::string dir(std::string_view p) {
  auto k = p.rfind('/');
  if (k == std::string_view::npos) return ".";
  // The separator is kept in the cut so that "/a" yields "/"; without it the empty rest would
  // clean to ".". A trailing separator counts as the last one: "a/b/" gives "a/b", not "a".
  return clean(p.substr(0, k + 1));
}

// Scans backwards and stops at a separator, so "a.d/b" has none. A leading dot counts too:
// ".profile" is its own extension, and "a.tar.gz" gives ".gz".
std::string ext(std::string_view p) {
  for (std::size_t i = p.size(); i > 0; --i) {
    char c = p[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(p.substr(i - 1));
  }
  return "";
}

}  // namespace lq::path

namespace lq::fs {

bool exists(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

bool isDir(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates missing parents first by calling itself on dir(p). The mode goes to each folder it
// makes, less the umask; folders already there keep theirs.
Status mkdirAll(const std::string& p, unsigned mode) {
  if (isDir(p)) return {};
  if (exists(p)) return fail(systemError(ENOTDIR, "mkdir", p));
  std::string parent = path::dir(p);
  // These three cases end the recursion: a path that is its own parent, the working folder and the
  // root.
  if (parent != p && parent != "." && parent != "/") {
    if (auto r = mkdirAll(parent, mode); !r) return r;
  }
  if (::mkdir(p.c_str(), static_cast<mode_t>(mode)) != 0) {
    int e = errno;
    // Another caller may have made it in between; a file in the way is an error.
    if (e == EEXIST && isDir(p)) return {};
    return fail(systemError(e, "mkdir", p));
  }
  return {};
}

void removeAll(const std::string& p) {
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
}

Result<std::string> readFile(const std::string& p, std::int64_t limit) {
  // Non-blocking, so a FIFO or a device under the name is refused, not waited on.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(systemError(errno, "open", p));
  struct stat st{};
  // Type and size are asked of the open descriptor, not the name, so they describe the same file
  // that is read below even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    // Saved before close, which may overwrite errno.
    int e = errno;
    ::close(fd);
    return fail(systemError(e, "stat", p));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return fail(systemError(EISDIR, "read", p));
    return fail(Error("read " + p + ": not a regular file", ErrorKind::System, EINVAL));
  }
  if (limit >= 0 && st.st_size > limit) {
    ::close(fd);
    return fail(Error("read " + p + ": larger than " + std::to_string(limit >> 20) + " MiB", ErrorKind::System, EFBIG));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      // Zero bytes is the end of the file. A read broken off by a signal (EINTR) matches no branch
      // and is simply tried again.
      break;
    } else if (errno != EINTR) {
      int e = errno;
      ::close(fd);
      return fail(systemError(e, "read", p));
    }
  }
  ::close(fd);
  return out;
}

Result<std::int64_t> fileSize(const std::string& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return fail(systemError(errno, "stat", p));
  return static_cast<std::int64_t>(st.st_size);
}

Result<std::int64_t> freeSpace(const std::string& p) {
  struct statvfs st{};
  if (::statvfs(p.c_str(), &st) != 0) return fail(systemError(errno, "statvfs", p));
  // f_bavail leaves out blocks reserved for the superuser and is counted in units of f_frsize:
  // 1000 blocks of 4096 bytes give 4096000.
  return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

Result<std::vector<std::string>> listDir(const std::string& p) {
  DIR* d = ::opendir(p.c_str());
  if (!d) return fail(systemError(errno, "open", p));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    // Copied at once, since the next readdir may overwrite the entry.
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  return names;
}

Status createNew(const std::string& p, unsigned mode) {
  // O_EXCL makes the test and the creation one step, so of two callers racing for a name just one
  // succeeds.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(systemError(errno, "open", p));
  ::close(fd);
  return {};
}

Status checkWritable(const std::string& dir) {
  auto p = writeNewSynced(dir, ".lumenquill-check-", "");
  if (!p) {
    // Errors of other kinds pass unchanged; a system error is reworded to name the folder instead
    // of the temporary file, keeping its code.
    if (p.error().kind() != ErrorKind::System) return fail(p.error());
    return fail(systemError(p.error().code(), "cannot write to", dir));
  }
  ::unlink(p->c_str());
  return {};
}

Result<std::string> makeUniqueDir(const std::string& dir, const std::string& prefix) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string p = path::join({dir, prefix + std::to_string(sys::randomNumber() % 4294967296ULL)});
    // mkdir itself is the test for a free name, so no other process can slip in between. Only
    // EEXIST is worth another draw; a missing or read-only parent would fail the same way again.
    if (::mkdir(p.c_str(), 0700) == 0) return p;
    if (errno != EEXIST) return fail(systemError(errno, "mkdir", p));
  }
  return fail("mkdir " + path::join({dir, prefix + "*"}) + ": too many attempts");
}

std::string tempDir() {
  std::string t = sys::env("TMPDIR");
  return t.empty() ? "/tmp" : t;
}

// An absolute p comes back uncleaned. With working folder "/srv/app", "../x" becomes "/srv/x" and
// "" becomes "/srv/app".
Result<std::string> absolute(const std::string& p) {
  if (p.starts_with('/')) return p;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return fail(systemError(errno, "getcwd", ""));
  return path::join({cwd, p});
}

}  // namespace lq::fs

namespace lq::sys {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

namespace {
int readCpuCount() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the processors this process may run on, which can be fewer than are
  // online. If the call fails, the online count below stands in.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
#endif
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}
const int kCpuCount = readCpuCount();
}  // namespace

int cpuCount() { return kCpuCount; }

}  // namespace lq::sys

/*
 * Writes files so that their data is flushed before a caller gets the path or the final name
 * appears. Both public writers open through openNoFollow and hand the descriptor to fill, which
 * writes, syncs and closes it, or removes the file on failure. writeAtomically then renames the
 * result into place.
 */
#include "platform/durable.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.hpp"
#include "platform/random.hpp"

namespace lq::fs {

Result<int> openNoFollow(const std::string& p, int flags, unsigned mode) {
  int fd = ::open(p.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd >= 0) return fd;
  // The system's own text for ELOOP speaks of too many levels of links, which would mislead here.
  if (errno == ELOOP) return fail(Error("open " + p + ": is a symbolic link", ErrorKind::System, ELOOP));
  return fail(systemError(errno, "open", p));
}

Status writeAll(int fd, std::string_view data, const std::string& p) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // Interrupted before any byte was written, so the same data is tried again.
      if (errno == EINTR) continue;
      return fail(systemError(errno, "write", p));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status syncAndClose(int fd, const std::string& p) {
  // Space may only run out when the data reaches the disk.
  if (::fsync(fd) != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return fail(systemError(e, "sync", p));
  }
  if (::close(fd) != 0) return fail(systemError(errno, "close", p));
  return {};
}

Status syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(systemError(errno, "open", dir));
  int rc = ::fsync(fd);
  int e = errno;
  ::close(fd);
  if (rc != 0) return fail(systemError(e, "sync", dir));
  return {};
}

namespace {

// Writes and flushes an open file; on failure it is closed and removed.
Status fill(int fd, std::string_view data, const std::string& p) {
  // writeAll leaves the descriptor open on failure, so it is closed here. syncAndClose below has
  // closed it even when it fails, and a second close could hit a descriptor another thread has
  // just opened.
  if (auto w = writeAll(fd, data, p); !w) {
    ::close(fd);
    ::unlink(p.c_str());
    return w;
  }
  if (auto s = syncAndClose(fd, p); !s) {
    ::unlink(p.c_str());
    return s;
  }
  return {};
}

}  // namespace

Result<std::string> writeNewSynced(const std::string& dir, const std::string& prefix, std::string_view data,
                                   unsigned mode) {
  std::string p;
  int fd = -1;
  for (int attempt = 0; attempt < 10000 && fd < 0; ++attempt) {
    p = path::join({dir, prefix + std::to_string(sys::randomNumber() % 4294967296ULL)});
    // O_EXCL makes the check and the creation one step, so two writers cannot claim the same name.
    // Only EEXIST leads to another random number; other errors end the search.
    auto opened = openNoFollow(p, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (opened) {
      fd = *opened;
    } else if (opened.error().code() != EEXIST) {
      return fail(opened.error());
    }
  }
  if (fd < 0) return fail("open " + path::join({dir, prefix + "*"}) + ": too many attempts");
  if (auto r = fill(fd, data, p); !r) return fail(r.error());
  return p;
}

Status writeAtomically(const std::string& p, std::string_view data, unsigned mode) {
  // Placed beside p because rename cannot cross file systems. A leftover from a crash is truncated
  // by the open.
  const std::string part = p + ".part";
  auto fd = openNoFollow(part, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!fd) return fail(fd.error());
  if (auto r = fill(*fd, data, part); !r) return r;
  if (::rename(part.c_str(), p.c_str()) != 0) {
    Error e = systemError(errno, "rename", part);
    ::unlink(part.c_str());
    return fail(std::move(e));
  }
  (void)syncDir(path::dir(p));
  // The rename has already replaced p, so a failed folder flush is not reported as a failed write.
  return {};
}

}  // namespace lq::fs

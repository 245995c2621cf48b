/*
 * Claims a file with a non-blocking exclusive flock and keeps its descriptor open for the object's
 * life. That descriptor carries the claim: moves hand it on, and -1 marks an object with nothing
 * to release.
 */
#include "platform/owner_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace lq {

Result<OwnerLock> OwnerLock::claim(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(systemError(errno, "open", path));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may overwrite errno.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return fail(path + " is held by another running process");
    return fail(systemError(err, "flock", path));
  }
  return OwnerLock(path, fd);
}

bool OwnerLock::held(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // A shared lock conflicts with claim's exclusive one but not with other probes; closing fd drops
  // it.
  bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return busy;
}

OwnerLock::OwnerLock(OwnerLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

OwnerLock& OwnerLock::operator=(OwnerLock&& other) noexcept {
  if (this != &other) {
    // The claim held here must go before its path and descriptor are overwritten.
    release();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OwnerLock::~OwnerLock() { release(); }

void OwnerLock::release() {
  if (fd_ < 0) return;
  // Removed while still claimed, so nobody takes over a file that is about to go.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace lq

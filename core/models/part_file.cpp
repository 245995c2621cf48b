#include "core/models/part_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace lq::models::detail {

std::int64_t PartFile::openKept() {
  int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return 0;
  }
  fd_ = fd;
  exists_ = true;
  size_ = st.st_size;
  return size_;
}

Status PartFile::create() {
  if (fd_ >= 0) {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return fail(systemError(errno, "truncate", path_));
    size_ = 0;
    return {};
  }
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) return fail(systemError(errno, "open", path_));
  exists_ = true;
  size_ = 0;
  return {};
}

Status PartFile::seekEnd() {
  if (::lseek(fd_, size_, SEEK_SET) != size_) return fail(systemError(errno, "seek", path_));
  return {};
}

Status PartFile::write(const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd_, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(systemError(errno, "write", path_));
    }
    data += w;
    n -= static_cast<std::size_t>(w);
    size_ += w;
  }
  return {};
}

Status PartFile::close() {
  int fd = std::exchange(fd_, -1);
  // On disk before the rename: a crash must never leave a short file under the
  // final name, where it would pass for a verified model.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return fail(systemError(e, "sync", path_));
  }
  if (::close(fd) != 0) return fail(systemError(errno, "close", path_));
  return {};
}

Status PartFile::renameTo(const std::string& finalPath) {
  if (::rename(path_.c_str(), finalPath.c_str()) != 0) {
    return fail(systemError(errno, "rename", path_ + " " + finalPath));
  }
  exists_ = false;
  return {};
}

void PartFile::keep() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (exists_ && size_ == 0) discard();
}

void PartFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (exists_) {
    ::unlink(path_.c_str());
    exists_ = false;
  }
}

}  // namespace lq::models::detail

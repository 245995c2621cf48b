/*
 * Keeps a descriptor, a byte count and an exists flag in step while a download's bytes go to disk.
 * openKept() or create() opens the file, write() extends it, and close() comes before renameTo().
 * The rename clears the flag, so the destructor's keep() finds nothing left to close or remove.
 */
#include "core/models/part_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/durable.hpp"

namespace lq::models::detail {

std::int64_t PartFile::openKept() {
  auto opened = fs::openNoFollow(path_, O_RDWR);
  if (!opened) return 0;  // none, or a link, which create() refuses
  int fd = *opened;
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
    // Truncating does not move the file offset. Without the seek the next write would land at the
    // old position and leave a run of zeros before it.
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return fail(systemError(errno, "truncate", path_));
    size_ = 0;
    return {};
  }
  auto opened = fs::openNoFollow(path_, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (!opened) return fail(opened.error());
  fd_ = *opened;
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
    ssize_t w = writer_ ? writer_(fd_, data, n) : ::write(fd_, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(systemError(errno, "write", path_));
    }
    // After a short write the loop goes on with the remainder: if 4 of 10 bytes were taken, data
    // moves on by 4 and n falls to 6.
    data += w;
    n -= static_cast<std::size_t>(w);
    size_ += w;
  }
  return {};
}

// On disk before the rename: a crash must never leave a short file under the final
// name, where it would pass for a verified model.
Status PartFile::close() { return fs::syncAndClose(std::exchange(fd_, -1), path_); }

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

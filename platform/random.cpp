#include "platform/random.hpp"

#include <fcntl.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <stdlib.h>
#else
#include <sys/random.h>
#endif

#include <cerrno>
#include <random>

namespace lq::rnd {

// getrandom(2) may return short reads for large sizes and blocks before the pool is
// ready, which is what an ID generator wants.
bool bytes(unsigned char* buf, std::size_t n) {
#if defined(__APPLE__)
  ::arc4random_buf(buf, n);
  return true;
#else
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(buf + got, n - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else if (r < 0 && errno == ENOSYS) {
      break;
    } else {
      return false;
    }
  }
  if (got == n) return true;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (got < n) {
    ssize_t r = ::read(fd, buf + got, n - got);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (!(r < 0 && errno == EINTR)) {
      break;
    }
  }
  ::close(fd);
  return got == n;
#endif
}

std::uint64_t number() {
  unsigned char b[8];
  if (!bytes(b, sizeof b)) {
    std::random_device rd;
    return (std::uint64_t{rd()} << 32) ^ rd();
  }
  std::uint64_t v = 0;
  for (unsigned char c : b) v = v << 8 | c;
  return v;
}

}  // namespace lq::rnd

/*
 * Fills the buffer through arc4random_buf, which has no failure to report.
 */
#include <stdlib.h>

#include "platform/random.hpp"

namespace lq::sys {

bool randomBytes(unsigned char* buf, std::size_t n) {
  ::arc4random_buf(buf, n);
  return true;
}

}  // namespace lq::sys

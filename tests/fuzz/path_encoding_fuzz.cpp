// Any bytes of a file name come back from the page's form as they were.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t n) {
  std::string bytes(reinterpret_cast<const char*>(data), n);
  std::string shown = lq::utf8::encodePath(bytes);
  if (lq::utf8::sanitize(shown) != shown) std::abort();  // valid text for the page
  if (lq::utf8::decodePath(shown) != bytes) std::abort();
  (void)lq::utf8::decodePath(bytes);  // whatever the page sends
  return 0;
}

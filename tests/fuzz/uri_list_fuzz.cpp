// A dropped text/uri-list: only absolute local paths without NUL come out.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/gtk_shell/bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t n) {
  std::string_view list(reinterpret_cast<const char*>(data), n);
  for (const auto& p : lq::shell::pathsFromUriList(list)) {
    if (p.empty() || p.front() != '/' || p.find('\0') != std::string::npos) std::abort();
  }
  return 0;
}

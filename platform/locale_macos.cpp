#include <CoreFoundation/CoreFoundation.h>

#include <cstdlib>

#include "platform/locale.hpp"

namespace lq::sys {

// The languages of System Settings, in the user's order ("de-DE", "pt-BR"); a program
// started from a terminal with LANG set follows that first, as on Linux.
std::vector<std::string> desktopLanguages() {
  std::vector<std::string> out = languagesFromEnvironment(::getenv);
  CFArrayRef preferred = CFLocaleCopyPreferredLanguages();
  if (!preferred) return out;
  for (CFIndex i = 0; i < CFArrayGetCount(preferred); ++i) {
    auto tag = static_cast<CFStringRef>(CFArrayGetValueAtIndex(preferred, i));
    char buf[64];
    if (CFStringGetCString(tag, buf, sizeof buf, kCFStringEncodingUTF8)) out.emplace_back(buf);
  }
  CFRelease(preferred);
  return out;
}

}  // namespace lq::sys

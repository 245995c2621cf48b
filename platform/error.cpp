#include "platform/error.hpp"

#include <cctype>
#include <cstring>

namespace lq {

Error systemError(int errnum, const std::string& op, const std::string& path) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  std::string msg = op;
  if (!path.empty()) msg += " " + path;
  msg += ": " + reason;
  return Error(std::move(msg), ErrorKind::System, errnum);
}

}  // namespace lq

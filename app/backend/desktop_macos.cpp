// Finder shows or opens a file through open(1).
#include "app/backend/app.hpp"

namespace lq::backend {

namespace {
// "./" keeps a name that begins with "-" from being read as an option.
std::string notAnOption(const std::string& path) { return path.starts_with("-") ? "./" + path : path; }
}  // namespace

Result<std::vector<RevealCommand>> revealCommands(const std::string& path) {
  return std::vector<RevealCommand>{{"open", {"-R", notAnOption(path)}}};
}

Result<RevealCommand> openCommand(const std::string& path) { return RevealCommand{"open", {notAnOption(path)}}; }

}  // namespace lq::backend

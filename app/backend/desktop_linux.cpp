// The freedesktop.org helpers that show or open a file.
#include "app/backend/app.hpp"
#include "platform/fs.hpp"

namespace lq::backend {

Result<std::vector<RevealCommand>> revealCommands(const std::string& path) {
  const std::string abs = LQ_TRY(fs::absolute(path));
  // Percent-encoding leaves no quote or backslash that could end the GVariant string
  // literal early, and the URI never starts with "-".
  return std::vector<RevealCommand>{
      {"gdbus",
       {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path", "/org/freedesktop/FileManager1",
        "--method", "org.freedesktop.FileManager1.ShowItems", "['" + fileURI(abs) + "']", ""}},
      {"xdg-open", {path::dir(abs)}}};
}

Result<RevealCommand> openCommand(const std::string& path) {
  // xdg-open takes no options after its first argument, but an absolute path also
  // never begins with "-".
  return RevealCommand{"xdg-open", {LQ_TRY(fs::absolute(path))}};
}

}  // namespace lq::backend

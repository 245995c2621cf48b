#include "core/output/place.hpp"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/output/output.hpp"
#include "platform/fs.hpp"

namespace lq::output {

std::string FinalBase(const std::string& folder, const std::string& inputPath) {
  return TranscriptBase(folder, inputPath);
}

Status PlaceTranscripts(const std::string& fromBase, const std::string& toBase, std::span<const std::string> exts) {
  const std::string dir = path::dir(toBase);
  std::vector<std::pair<std::string, std::string>> staged;  // temporary name, final name
  auto unstage = [&] {
    for (auto& [tmp, _] : staged) std::remove(tmp.c_str());
  };
  for (const auto& ext : exts) {
    const std::string final = toBase + ext;
    auto data = fs::readFile(fromBase + ext);
    if (!data) {
      unstage();
      return fail(data.error());
    }
    auto tmp = fs::writeNewSynced(dir, "." + path::base(final) + ".", *data);
    if (!tmp) {
      unstage();
      const Error& e = tmp.error();
      return fail(e.kind() == ErrorKind::System ? systemError(e.code(), "write", final) : e);
    }
    staged.emplace_back(*tmp, final);
  }
  for (std::size_t i = 0; i < staged.size(); ++i) {
    if (std::rename(staged[i].first.c_str(), staged[i].second.c_str()) != 0) {
      int e = errno;
      // Files renamed already are whole; only the ones still staged go.
      for (std::size_t j = i; j < staged.size(); ++j) std::remove(staged[j].first.c_str());
      return fail(systemError(e, "rename", staged[i].second));
    }
  }
  (void)fs::syncDir(dir);
  return {};
}

}  // namespace lq::output

#include "core/output/place.hpp"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/output/output.hpp"
#include "platform/durable.hpp"
#include "platform/fs.hpp"

namespace lq::output {

std::string FinalBase(const std::string& folder, const std::string& inputPath) {
  return TranscriptBase(folder, inputPath);
}

Result<std::string> PlaceTranscripts(const std::string& fromBase, const std::string& toBase,
                                     std::span<const std::string> exts) {
  const std::string dir = path::dir(toBase);
  std::vector<std::string> staged;  // temporary names, in the order of exts
  auto unstage = [&](std::size_t from) {
    for (std::size_t j = from; j < staged.size(); ++j) std::remove(staged[j].c_str());
  };
  for (const auto& ext : exts) {
    const std::string final = toBase + ext;
    auto data = fs::readFile(fromBase + ext);
    if (!data) {
      unstage(0);
      return fail(data.error());
    }
    auto tmp = fs::writeNewSynced(dir, "." + path::base(final) + ".", *data);
    if (!tmp) {
      unstage(0);
      const Error& e = tmp.error();
      return fail(e.kind() == ErrorKind::System ? systemError(e.code(), "write", final) : e);
    }
    staged.push_back(*tmp);
  }
  // Chosen only now, with everything written, so the claims stand for the moment of
  // the renames alone.
  auto base = ClaimTranscriptBase(toBase, exts);
  if (!base) {
    unstage(0);
    return fail(base.error());
  }
  for (std::size_t i = 0; i < staged.size(); ++i) {
    const std::string final = *base + exts[i];
    if (std::rename(staged[i].c_str(), final.c_str()) != 0) {
      int e = errno;
      // Files renamed already are whole; the rest and their claims go.
      unstage(i);
      ReleaseTranscriptBase(*base, exts);
      return fail(systemError(e, "rename", final));
    }
  }
  (void)fs::syncDir(dir);
  return *base;
}

}  // namespace lq::output

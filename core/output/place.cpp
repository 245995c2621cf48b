/*
 * Puts finished contents on disk by writing each to a temporary file beside its target and
 * renaming it once all are written. PlaceTranscripts reads its sources and hands them to
 * PlaceNewFiles, which claims a numbered base for them, while ReplaceFiles renames over the paths
 * it is given. Both keep the temporary names in input order, so the index of a failed rename also
 * tells which ones are still to be removed.
 */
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

namespace {
// The run's staging: a hidden temporary name beside the final one, flushed to the disk.
Result<std::string> stage(const std::string& final, std::string_view data) {
  // The temporary file shares the final file's folder because a rename cannot cross file systems.
  auto tmp = fs::writeNewSynced(path::dir(final), "." + path::base(final) + ".", data);
  if (!tmp) {
    const Error& e = tmp.error();
    // A system error is rebuilt from its code to carry the final path; other kinds pass through
    // unchanged.
    return fail(e.kind() == ErrorKind::System ? systemError(e.code(), "write", final) : e);
  }
  return tmp;
}
}  // namespace

Result<std::string> PlaceTranscripts(const std::string& fromBase, const std::string& toBase,
                                     std::span<const std::string> exts) {
  std::vector<std::string> data;
  // Every source is read before anything is staged, so an unreadable one returns here with nothing
  // to undo.
  for (const auto& ext : exts) data.push_back(LQ_TRY(fs::readFile(fromBase + ext)));
  return PlaceNewFiles(toBase, exts, data);
}

Result<std::string> PlaceNewFiles(const std::string& toBase, std::span<const std::string> exts,
                                  std::span<const std::string> data) {
  const std::string dir = path::dir(toBase);
  std::vector<std::string> staged;  // temporary names, in the order of exts
  auto unstage = [&](std::size_t from) {
    for (std::size_t j = from; j < staged.size(); ++j) std::remove(staged[j].c_str());
  };
  for (std::size_t i = 0; i < exts.size(); ++i) {
    auto tmp = stage(toBase + exts[i], data[i]);
    if (!tmp) {
      unstage(0);
      return fail(tmp.error());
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
      // Saved first, since the removals below can overwrite errno.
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

Status ReplaceFiles(std::span<const NewContent> files, const std::function<Status()>& ready) {
  std::vector<std::string> staged;
  auto unstage = [&](std::size_t from) {
    for (std::size_t j = from; j < staged.size(); ++j) std::remove(staged[j].c_str());
  };
  for (const auto& f : files) {
    auto tmp = stage(f.path, f.data);
    if (!tmp) {
      unstage(0);
      return fail(tmp.error());
    }
    staged.push_back(*tmp);
  }
  if (ready) {
    if (auto st = ready(); !st) {
      unstage(0);
      return st;
    }
  }
  for (std::size_t i = 0; i < staged.size(); ++i) {
    // Renames go one by one: if the second of three fails, the first file has its new content and
    // the other two keep their old.
    if (std::rename(staged[i].c_str(), files[i].path.c_str()) != 0) {
      int e = errno;
      unstage(i);
      return fail(systemError(e, "rename", files[i].path));
    }
  }
  // The result is dropped because the renames have already taken effect.
  for (const auto& f : files) (void)fs::syncDir(path::dir(f.path));
  return {};
}

}  // namespace lq::output

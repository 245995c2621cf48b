/*
 * Tells live files from abandoned ones by asking whether a lock file is still held, then deletes
 * the abandoned ones. The claim functions and the cleanup functions build the same lock names from
 * the shared prefix and suffixes, so a change to one side must reach the other. Cleanup is best
 * effort: an unreadable folder ends it quietly.
 */
#include "app/backend/leftovers.hpp"

#include <unistd.h>

#include <system_error>
#include <vector>

#include "core/models/files.hpp"
#include "platform/fs.hpp"

namespace lq::backend {

namespace {

constexpr std::string_view kLockSuffix = ".lock", kPart = models::kPartSuffix;
const std::string kInstancePrefix = std::string(fs::kTempPrefix) + "instance-";

}  // namespace

Result<OwnerLock> claimInstance(const std::string& tmpDir) {
  return OwnerLock::claim(path::join({tmpDir, kInstancePrefix + std::to_string(::getpid()) + std::string(kLockSuffix)}));
}

void removeLeftoverTempFolders(const std::string& tmpDir) {
  auto names = fs::listDir(tmpDir);
  if (!names) return;
  bool otherLive = false;
  // Our own lock is skipped below; counted as another live instance, it would stop the folder
  // cleanup.
  const std::string mine = kInstancePrefix + std::to_string(::getpid()) + std::string(kLockSuffix);
  for (const auto& n : *names) {
    if (!n.starts_with(kInstancePrefix) || !n.ends_with(kLockSuffix) || n == mine) continue;
    const std::string p = path::join({tmpDir, n});
    if (OwnerLock::held(p)) {
      otherLive = true;
    } else {
      ::unlink(p.c_str());
    }
  }
  if (otherLive) return;
  for (const auto& n : *names) {
    // Instance locks were dealt with in the first pass, and plain files with the prefix stay.
    if (!n.starts_with(fs::kTempPrefix) || n.starts_with(kInstancePrefix)) continue;
    const std::string p = path::join({tmpDir, n});
    if (fs::isDir(p)) fs::removeAll(p);
  }
}

Result<OwnerLock> claimPart(const std::string& destDir, const std::string& localFile) {
  auto lock = OwnerLock::claim(path::join({destDir, localFile + std::string(kPart) + std::string(kLockSuffix)}));
  if (!lock) return fail("another running Lumenquill is downloading " + localFile + " into " + destDir);
  return lock;
}

void removeLeftoverParts(const std::string& modelDir) {
  auto names = fs::listDir(modelDir);
  if (!names) return;
  for (const auto& n : *names) {
    const std::string p = path::join({modelDir, n});
    if (n.ends_with(std::string(kPart) + std::string(kLockSuffix))) {
      if (!OwnerLock::held(p)) ::unlink(p.c_str());
      continue;
    }
    if (!n.ends_with(kPart)) continue;
    // Cutting the suffix gives the installed name: "m.bin.part" belongs to "m.bin".
    const std::string model = p.substr(0, p.size() - kPart.size());
    if (OwnerLock::held(p + std::string(kLockSuffix))) continue;
    if (fs::exists(model)) ::unlink(p.c_str());
  }
}

}  // namespace lq::backend

#pragma once
// What a run that died (killed, crashed, the power gone) leaves behind, and the claims
// that tell a live run's files from a dead one's. Every instance claims a lock file in
// the temporary folder for as long as it runs; each download claims one beside its
// ".part". Both are flocks, so they go with their process however it ends.
#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/owner_lock.hpp"

namespace lq::backend {

// This instance's claim on $TMPDIR (lumenquill-instance-<pid>.lock).
Result<OwnerLock> claimInstance(const std::string& tmpDir);

// Removes the "lumenquill-*" folders in tmpDir, unless another live instance runs there
// (it may own some of them), and the instance lock files of dead instances.
void removeLeftoverTempFolders(const std::string& tmpDir);

// The claim a download holds on destDir/localFile's ".part"; a failure that says so when
// another live process (another instance, another session) downloads it.
Result<OwnerLock> claimPart(const std::string& destDir, const std::string& localFile);

// Removes the ".part" files in modelDir that no live process downloads and that can no
// longer be resumed into anything: their model is installed already. A ".part" without
// its model is kept for the next download to continue from.
void removeLeftoverParts(const std::string& modelDir);

}  // namespace lq::backend

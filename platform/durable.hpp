#pragma once
// Writing into a folder: never through a symbolic link, and on the disk before a file
// takes its final name, so a crash leaves either the old file or the new one whole.
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace lq::fs {

// open(2) with O_NOFOLLOW and O_CLOEXEC added: a link where a file is expected fails
// with code() ELOOP and a message that says so, and nothing it points to is touched.
Result<int> openNoFollow(const std::string& p, int flags, unsigned mode = 0600);
// All of data or an error: short writes are retried.
Status writeAll(int fd, std::string_view data, const std::string& p);
// Flushes fd to the disk and closes it, whatever happens; an error names p.
Status syncAndClose(int fd, const std::string& p);
// Flushes a folder's entries (renames into it) to the disk.
Status syncDir(const std::string& dir);

// Creates "<dir>/<prefix><random decimal>" anew (no entry of that name, not even a
// link), writes data, flushes it to the disk and returns its path; on any failure
// nothing of it remains.
Result<std::string> writeNewSynced(const std::string& dir, const std::string& prefix, std::string_view data,
                                   unsigned mode = 0644);
// Replaces p with data: written to "<p>.part", flushed, renamed over p, the folder
// flushed. A failure leaves p as it was and no "<p>.part".
Status writeAtomically(const std::string& p, std::string_view data, unsigned mode = 0600);

}  // namespace lq::fs

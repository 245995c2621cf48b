#pragma once
// The fixed catalogue of recognition models and the verified downloader.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/models/files.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace lq::models {

struct Entry {
  std::string Name;
  std::string Remote;
  std::int64_t SizeBytes = 0;
  std::string SHA1;
  // The name a model is stored under (files.hpp).
  std::string LocalFile() const { return fileName(Name); }
};

const std::vector<Entry>& Catalog();

// The first entry whose Name equals name exactly; nullopt when none does.
std::optional<Entry> Find(const std::string& name);

// (received, total); runs on the downloading thread between reads.
using ProgressFn = std::function<void(std::int64_t received, std::int64_t total)>;

// What the rest of a model takes and what its folder's file system has left (-1 when
// that cannot be read); a kept ".part" counts as taken.
struct Room {
  std::int64_t needed = 0;
  std::int64_t free = -1;
};
Room RoomFor(const Entry& entry, const std::string& destDir);

// Fetches baseURL + entry.Remote into destDir/LocalFile(), through a ".part" file that is
// renamed into place only once complete and verified. onProgress may be empty.
//
// A ".part" left by an earlier attempt is resumed: the rest is asked for with a range
// request, and the kept bytes are hashed first so the whole file is still verified. A
// server that answers with the whole file, or with a range that does not continue the
// kept bytes, starts the file over. A cancelled or cut-off transfer keeps its ".part"
// for the next attempt; a digest mismatch removes it. Before any request the folder
// must have room for the rest of the file.
//
// A failure's problem() tells its kind for the page: Unreachable (no answer: name
// resolution, connection, TLS, time-out), Interrupted (the body stopped early; the bytes
// so far are kept), DownloadDamaged (the digest did not match; nothing is kept),
// DiskFull (see RoomFor), or None when the message says it best.
Status Download(const Context& ctx, const Entry& entry, const std::string& destDir, const ProgressFn& onProgress);

// The model repository's base address (ends with "/"). Tests point it at a local server.
std::string baseURL();
void setBaseURL(std::string url);

}  // namespace lq::models

// Download: one GET of baseURL + Remote through the shared client, streamed into a
// ".part" file and a SHA-1 digest, renamed into place only once verified; the
// transfer itself is in transfer.cpp.
//
// Resuming: a partial file with bytes in it is continued with "Range: bytes=<kept>-".
// A 206 whose Content-Range starts exactly at the kept length (and runs to the end of
// the file) appends; the kept bytes are hashed first, so the digest still covers the
// whole file. A 200 truncates the partial file and takes the whole body. A 206 that
// does not continue the kept bytes, or a 416, drops the partial file and asks again
// without a range.
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stop_token>
#include <utility>

#include "core/models/http_client.hpp"
#include "core/models/internal.hpp"
#include "core/models/models.hpp"
#include "core/models/transfer.hpp"
#include "platform/fs.hpp"

namespace lq::models {

namespace {

using namespace detail;

// The rest of the file against the folder's free bytes; -1 when those cannot be read.
Room roomFor(const Entry& entry, const std::string& destDir, std::int64_t kept) {
  Room room;
  room.needed = std::max<std::int64_t>(entry.SizeBytes - kept, 0);
  const auto& hook = clientSettings().freeSpace;
  if (auto f = hook ? hook(destDir) : fs::freeSpace(destDir)) room.free = *f;
  return room;
}

bool noSpace(const Error& e) { return e.is(ErrorKind::System) && (e.code() == ENOSPC || e.code() == EDQUOT); }

// One request (with its redirects) and what it brought. restart says that the kept
// bytes could not be continued and are gone, so the caller asks once more from zero.
Status attempt(const Context& ctx, const Entry& entry, const std::string& destDir, const ProgressFn& onProgress,
               bool& restart) {
  const std::string finalPath = path::join({destDir, entry.LocalFile()});
  const std::string partPath = partFile(finalPath);
  const std::string address = baseURL() + entry.Remote;
  auto failAs = [](Problem problem, Error e) { return fail(std::move(e).withProblem(problem)); };

  if (auto r = checkURL(address); !r) return r;
  auto& client = detail::HttpClient::get();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return fail("building request for " + address + ": out of memory");

  Transfer t(ctx, entry, partPath);
  t.settings = detail::clientSettings();
  t.easy = easy.get();
  t.progress.onProgress = &onProgress;
  t.progress.interval = t.settings.progressInterval;
  if (t.settings.partWrite) t.part.setWriter(t.settings.partWrite);
  t.kept = t.part.openKept();

  // Room for the rest of the file, asked before anything is sent; a folder whose
  // free space cannot be read is given the benefit of the doubt.
  const Room room = roomFor(entry, destDir, t.kept);
  if (room.free >= 0 && room.free < room.needed) {
    return failAs(Problem::DiskFull, Error("not enough disk space in " + destDir + ": " + std::to_string(room.needed) +
                                           " bytes needed, " + std::to_string(room.free) + " bytes free"));
  }

  setupEasy(t);
  std::string range = std::to_string(t.kept) + "-";
  if (t.kept > 0) curl_easy_setopt(t.easy, CURLOPT_RANGE, range.c_str());

  auto connecting = [&](Problem kind, const Error& cause) {
    return failAs(kind, Error::wrap("connecting to " + address + ": " + cause.message(), cause));
  };

  CURLcode rc = CURLE_OK;
  {
    auto lease = client.borrow();
    if (!lease.multi()) return connecting(Problem::None, Error("curl_multi_init failed"));
    // Wakes the poll of this thread; removed before the handle goes back to the pool.
    CURLM* multi = lease.multi();
    std::stop_callback wake(ctx.token(), [multi] { curl_multi_wakeup(multi); });

    std::string url = address;
    for (int redirects = 0;;) {
      setupHop(t, url);
      rc = runHop(t, multi);
      if (t.exception) std::rethrow_exception(t.exception);
      if (t.responded) break;
      if (t.stop == Stop::Canceled || (rc != CURLE_OK && ctx.canceled())) {
        return connecting(Problem::None, ctx.err());
      }
      if (t.hop.location) {
        if (++redirects >= t.settings.maxRedirects) {
          return connecting(Problem::None,
                            Error("stopped after " + std::to_string(t.settings.maxRedirects) + " redirects"));
        }
        url = *t.hop.location;
        continue;
      }
      if (t.stopErr) {
        return connecting(t.stop == Stop::Timeout ? Problem::Unreachable : Problem::None, *t.stopErr);
      }
      return connecting(Problem::Unreachable, curlError(t.hop, rc));
    }
  }

  if (t.stop == Stop::Restart) {
    t.part.discard();
    restart = true;
    return {};
  }
  if (t.stop == Stop::Status) return fail(address + " returned " + t.status);
  if (t.stop == Stop::Create) {
    return failAs(noSpace(*t.stopErr) ? Problem::DiskFull : Problem::None,
                  Error::wrap("creating " + partPath + ": " + t.stopErr->message(), *t.stopErr));
  }
  if (rc != CURLE_OK || t.stop != Stop::None) {
    Error cause;
    Problem kind = Problem::Interrupted;
    if (t.stop == Stop::Canceled || ctx.canceled()) {
      cause = ctx.err();
      kind = Problem::None;
    } else if (t.stopErr) {
      cause = *t.stopErr;
      kind = t.stop == Stop::Write ? (noSpace(cause) ? Problem::DiskFull : Problem::None) : Problem::None;
    } else {
      cause = curlError(t.hop, rc);
    }
    const std::int64_t onDisk = t.part.size();
    // What arrived is a true prefix of the file: the next attempt continues from it.
    t.part.keep();
    return failAs(kind, Error::wrap("transfer failed after " + std::to_string(onDisk) + " of " +
                                        std::to_string(t.progress.total) + " bytes: " + cause.message(),
                                    cause));
  }

  if (auto r = t.part.close(); !r) {
    t.part.discard();
    return failAs(noSpace(r.error()) ? Problem::DiskFull : Problem::None,
                  Error::wrap("writing " + partPath + ": " + r.error().message(), r.error()));
  }
  std::string got = t.digest.hex();
  if (got != lower(entry.SHA1)) {
    t.part.discard();
    return failAs(Problem::DownloadDamaged,
                  Error("checksum mismatch for " + entry.Name + ": got " + got + ", want " + entry.SHA1));
  }
  if (auto r = t.part.renameTo(finalPath); !r) {
    t.part.discard();
    return r;
  }
  return {};
}

}  // namespace

Room RoomFor(const Entry& entry, const std::string& destDir) {
  const std::string part = path::join({destDir, entry.LocalFile() + ".part"});
  return roomFor(entry, destDir, fs::fileSize(part).value_or(0));
}

Status Download(const Context& ctx, const Entry& entry, const std::string& destDir, const ProgressFn& onProgress) {
  if (auto r = fs::mkdirAll(destDir, 0755); !r) {
    return fail(Error::wrap("creating model directory " + destDir + ": " + r.error().message(), r.error()));
  }
  bool restart = false;
  auto r = attempt(ctx, entry, destDir, onProgress, restart);
  // The kept bytes are gone now, so this second request carries no range.
  if (restart) r = attempt(ctx, entry, destDir, onProgress, restart);
  return r;
}

}  // namespace lq::models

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

bool noSpace(const Error& e) { return e.is(ErrorKind::System) && (e.code() == ENOSPC || e.code() == EDQUOT); }

// One request (with its redirects) and what it brought. restart says that the kept
// bytes could not be continued and are gone, so the caller asks once more from zero.
Status attempt(const Context& ctx, const Entry& entry, const std::string& destDir, const ProgressFn& onProgress,
               Failure& why, bool& restart) {
  const std::string finalPath = path::join({destDir, entry.LocalFile()});
  const std::string partPath = finalPath + ".part";
  const std::string address = baseURL() + entry.Remote;
  why = Failure{};
  auto failAs = [&](FailureKind kind, Error e) {
    why.kind = kind;
    return fail(std::move(e));
  };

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
  const std::int64_t needed = std::max<std::int64_t>(entry.SizeBytes - t.kept, 0);
  auto free = t.settings.freeSpace ? t.settings.freeSpace(destDir) : fs::freeSpace(destDir);
  if (free && *free < needed) {
    why = Failure{FailureKind::DiskSpace, needed, *free};
    return fail("not enough disk space in " + destDir + ": " + std::to_string(needed) + " bytes needed, " +
                std::to_string(*free) + " bytes free");
  }

  setupEasy(t);
  std::string range = std::to_string(t.kept) + "-";
  if (t.kept > 0) curl_easy_setopt(t.easy, CURLOPT_RANGE, range.c_str());

  auto connecting = [&](FailureKind kind, const Error& cause) {
    return failAs(kind, Error::wrap("connecting to " + address + ": " + cause.message(), cause));
  };

  CURLcode rc = CURLE_OK;
  {
    auto lease = client.borrow();
    if (!lease.multi()) return connecting(FailureKind::Other, Error("curl_multi_init failed"));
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
        return connecting(FailureKind::Other, ctx.err());
      }
      if (t.hop.location) {
        if (++redirects >= t.settings.maxRedirects) {
          return connecting(FailureKind::Other,
                            Error("stopped after " + std::to_string(t.settings.maxRedirects) + " redirects"));
        }
        url = *t.hop.location;
        continue;
      }
      if (t.stopErr) {
        return connecting(t.stop == Stop::Timeout ? FailureKind::Unreachable : FailureKind::Other, *t.stopErr);
      }
      return connecting(FailureKind::Unreachable, curlError(t.hop, rc));
    }
  }

  if (t.stop == Stop::Restart) {
    t.part.discard();
    restart = true;
    return {};
  }
  if (t.stop == Stop::Status) return fail(address + " returned " + t.status);
  if (t.stop == Stop::Create) {
    return failAs(noSpace(*t.stopErr) ? FailureKind::DiskSpace : FailureKind::Other,
                  Error::wrap("creating " + partPath + ": " + t.stopErr->message(), *t.stopErr));
  }
  if (rc != CURLE_OK || t.stop != Stop::None) {
    Error cause;
    FailureKind kind = FailureKind::Interrupted;
    if (t.stop == Stop::Canceled || ctx.canceled()) {
      cause = ctx.err();
      kind = FailureKind::Other;
    } else if (t.stopErr) {
      cause = *t.stopErr;
      kind = t.stop == Stop::Write ? (noSpace(cause) ? FailureKind::DiskSpace : FailureKind::Other) : FailureKind::Other;
    } else {
      cause = curlError(t.hop, rc);
    }
    const std::int64_t onDisk = t.part.size();
    if (kind == FailureKind::DiskSpace) {
      why.neededBytes = std::max<std::int64_t>(t.progress.total - onDisk, 0);
      if (auto f = fs::freeSpace(destDir)) why.freeBytes = *f;
    }
    // What arrived is a true prefix of the file: the next attempt continues from it.
    t.part.keep();
    return failAs(kind, Error::wrap("transfer failed after " + std::to_string(onDisk) + " of " +
                                        std::to_string(t.progress.total) + " bytes: " + cause.message(),
                                    cause));
  }

  if (auto r = t.part.close(); !r) {
    t.part.discard();
    return failAs(noSpace(r.error()) ? FailureKind::DiskSpace : FailureKind::Other,
                  Error::wrap("writing " + partPath + ": " + r.error().message(), r.error()));
  }
  std::string got = t.digest.hex();
  if (got != lower(entry.SHA1)) {
    t.part.discard();
    return failAs(FailureKind::Damaged,
                  Error("checksum mismatch for " + entry.Name + ": got " + got + ", want " + entry.SHA1));
  }
  if (auto r = t.part.renameTo(finalPath); !r) {
    t.part.discard();
    return r;
  }
  return {};
}

}  // namespace

Status Download(const Context& ctx, const Entry& entry, const std::string& destDir, const ProgressFn& onProgress,
                Failure* why) {
  Failure ignored;
  Failure& out = why ? *why : ignored;
  out = Failure{};
  if (auto r = fs::mkdirAll(destDir, 0755); !r) {
    return fail(Error::wrap("creating model directory " + destDir + ": " + r.error().message(), r.error()));
  }
  bool restart = false;
  auto r = attempt(ctx, entry, destDir, onProgress, out, restart);
  // The kept bytes are gone now, so this second request carries no range.
  if (restart) r = attempt(ctx, entry, destDir, onProgress, out, restart);
  return r;
}

}  // namespace lq::models

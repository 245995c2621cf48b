#pragma once
// One request of a download and its redirects, driven by the calling thread on a
// multi handle lent by the shared client.
//
// Redirects are followed here rather than by curl, one request at a time on the
// same easy handle, so that each response's status is known before any body byte
// is taken: the final response must be 200 before the partial file exists, and a
// redirect's body is never mistaken for the model.
//
// A stop callback on the context wakes the poll, so a cancel aborts at once even
// while the server sends nothing.
//
// The copy loop is curl's write callback: each call brings at most
// CURL_MAX_WRITE_SIZE (16 KiB) and stands for one read of the body. It is written
// to the partial file, counted and fed to the digest, and nothing is buffered or
// paused, so memory stays at curl's one receive buffer. Pushed data cannot say that
// the stream ends with it; curl tells only once the transfer is over, after the last
// chunk. The one chunk known to end the stream is the one that completes a declared
// length (as a length-bounded reader gives its last bytes together with the end), so
// that chunk makes the closing report. Without a declared length the end comes on a
// read of its own and makes none, and the last report may lag by up to 2 MiB.
#include <curl/curl.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/models/digest.hpp"
#include "core/models/internal.hpp"
#include "core/models/models.hpp"
#include "core/models/part_file.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace lq::models::detail {

using Clock = std::chrono::steady_clock;

// Why the transfer was stopped by this side rather than by curl.
enum class Stop { None, Canceled, Status, Create, Write, Digest, RedirectBody, Location, Timeout, Exception, Restart };

// One request of the redirect chain.
struct Hop {
  std::string url;
  bool https = false;
  Clock::time_point start;
  std::optional<Clock::time_point> requestAt;  // connection ready, request on its way
  // Sockets curl opened for this request (fd and inode, since a closed fd number
  // may come back as another file), and when the first of them was connected.
  std::vector<std::pair<int, ino_t>> sockets;
  std::optional<Clock::time_point> tcpUpAt;
  long code = 0;
  std::string reason;
  bool headersDone = false;                // a non-informational header block has ended
  std::optional<std::string> rawLocation;  // the first Location header, as sent
  std::optional<std::string> location;     // set when this response is a redirect to follow
  std::optional<std::string> contentRange;
  std::size_t discarded = 0;
  char errbuf[CURL_ERROR_SIZE] = {};
};

struct Transfer {
  const Context& ctx;
  const Entry& entry;
  ClientSettings settings;
  CURL* easy = nullptr;
  Hop hop;

  bool responded = false;  // the final response's headers have arrived
  Stop stop = Stop::None;
  std::optional<Error> stopErr;
  std::exception_ptr exception;
  std::string status;

  PartFile part;
  std::int64_t kept = 0;  // bytes of an earlier attempt, asked to be continued
  Sha1 digest;
  std::int64_t endAt = -1;  // received count at which a declared length is complete
  ProgressCounter progress;

  Transfer(const Context& c, const Entry& e, std::string partPath) : ctx(c), entry(e), part(std::move(partPath)) {}

  // The final response is in: check its status and length, then open the partial file.
  bool acceptFinal();
  bool startDigest();
  // The kept bytes go into the digest before the rest of the body. A file that cannot
  // be read back is no basis to continue from.
  bool hashKept();
  // One chunk of the final body, at most CURL_MAX_WRITE_SIZE (16 KiB): written to
  // the partial file, counted, then fed to the digest.
  bool body(const char* p, std::size_t n);
};

// Options every request of a transfer shares.
void setupEasy(Transfer& t);
// Per request, since a redirect may change the scheme.
void setupHop(Transfer& t, const std::string& url);
// Runs the current hop to its end, or until this side stops it.
CURLcode runHop(Transfer& t, CURLM* multi);
Error curlError(const Hop& h, CURLcode rc);
Status checkURL(const std::string& url);

}  // namespace lq::models::detail

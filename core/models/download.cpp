// Download: one GET of baseURL + Remote through the shared client, streamed into a
// ".part" file and a SHA-1 digest, renamed into place only once verified.
//
// Redirects are followed here rather than by curl, one request at a time on the
// same easy handle, so that each response's status is known before any body byte
// is taken: the final response must be 200 before the partial file exists, and a
// redirect's body is never mistaken for the model.
//
// The transfer is driven by this thread on a multi handle lent by the client. A
// stop callback on the context wakes the poll, so a cancel aborts at once even
// while the server sends nothing.
//
// The copy loop is curl's write callback: each call brings at most
// CURL_MAX_WRITE_SIZE (16 KiB) and stands for one read of the body. It is counted,
// written to the partial file and fed to the digest, and nothing is buffered or
// paused, so memory stays at curl's one receive buffer. Pushed data cannot say that
// the stream ends with it; curl tells only once the transfer is over, after the last
// chunk. The one chunk known to end the stream is the one that completes a declared
// length (as a length-bounded reader gives its last bytes together with the end), so
// that chunk makes the closing report. Without a declared length the end comes on a
// read of its own and makes none, and the last report may lag by up to 2 MiB.
//
// Resuming: a partial file with bytes in it is continued with "Range: bytes=<kept>-".
// A 206 whose Content-Range starts exactly at the kept length (and runs to the end of
// the file) appends; the kept bytes are hashed first, so the digest still covers the
// whole file. A 200 truncates the partial file and takes the whole body. A 206 that
// does not continue the kept bytes, or a 416, drops the partial file and asks again
// without a range.
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "core/models/http_client.hpp"
#include "core/models/internal.hpp"
#include "core/models/models.hpp"
#include "platform/fs.hpp"
#include "platform/utf8.hpp"

namespace lq::models {

namespace {

using Clock = std::chrono::steady_clock;
using detail::ClientSettings;

// Like other HTTP clients, a redirect's own body is read only when small, to keep
// the connection; a larger one costs the connection instead.
constexpr std::size_t kRedirectBodyLimit = 2 << 10;
// curl's own timers shorten the wait further; this only bounds an idle poll.
constexpr int kMaxPollMs = 5000;

bool followedRedirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string envAny(const char* a, const char* b) {
  std::string v = sys::env(a);
  return v.empty() ? sys::env(b) : v;
}

// Owns the partial file until it is renamed into place. Any other way out closes it
// and keeps what it holds for a later attempt, unless it was discarded; an empty
// file is no use to anyone and goes.
class PartFile {
 public:
  explicit PartFile(std::string path) : path_(std::move(path)) {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() { keep(); }

  // Opens the bytes an earlier attempt left: their count, 0 when there are none.
  std::int64_t openKept() {
    int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
      ::close(fd);
      return 0;
    }
    fd_ = fd;
    exists_ = true;
    size_ = st.st_size;
    return size_;
  }

  // An empty file to write the whole body into: a new one, or the kept one truncated.
  Status create() {
    if (fd_ >= 0) {
      if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return fail(systemError(errno, "truncate", path_));
      size_ = 0;
      return {};
    }
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return fail(systemError(errno, "open", path_));
    exists_ = true;
    size_ = 0;
    return {};
  }
  int fd() const { return fd_; }

  // Further writes go after the kept bytes.
  Status seekEnd() {
    if (::lseek(fd_, size_, SEEK_SET) != size_) return fail(systemError(errno, "seek", path_));
    return {};
  }

  // All of data or an error: a short write is retried, never taken as done. What was
  // written before an error stays counted: it is still a true prefix of the body.
  Status write(const char* data, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd_, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(systemError(errno, "write", path_));
      }
      data += w;
      n -= static_cast<std::size_t>(w);
      size_ += w;
    }
    return {};
  }

  Status close() {
    int fd = std::exchange(fd_, -1);
    // On disk before the rename: a crash must never leave a short file under the
    // final name, where it would pass for a verified model.
    if (::fsync(fd) != 0) {
      int e = errno;
      ::close(fd);
      return fail(systemError(e, "sync", path_));
    }
    if (::close(fd) != 0) return fail(systemError(errno, "close", path_));
    return {};
  }

  Status renameTo(const std::string& finalPath) {
    if (::rename(path_.c_str(), finalPath.c_str()) != 0) {
      return fail(systemError(errno, "rename", path_ + " " + finalPath));
    }
    exists_ = false;
    return {};
  }

  void keep() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (exists_ && size_ == 0) discard();
  }

  void discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (exists_) {
      ::unlink(path_.c_str());
      exists_ = false;
    }
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool exists_ = false;
  std::int64_t size_ = 0;
};

struct Digest {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};

  bool start() { return ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) == 1; }
  void update(const char* p, std::size_t n) { EVP_DigestUpdate(ctx.get(), p, n); }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    return detail::toHex(md, len);
  }
};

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

// The total size a Content-Range answer gives when it continues exactly after the
// first `from` bytes and runs to the end of the file; -1 when the size is not told
// ("*"), nullopt when the range does not fit.
std::optional<std::int64_t> continuesAt(const std::optional<std::string>& header, std::int64_t from) {
  if (!header) return std::nullopt;
  long long first = -1, last = -1;
  char size[24] = {};
  if (std::sscanf(header->c_str(), " bytes %lld-%lld/%23s", &first, &last, size) != 3) return std::nullopt;
  if (first != from || last < first) return std::nullopt;
  if (std::string_view(size) == "*") return -1;
  char* end = nullptr;
  long long total = std::strtoll(size, &end, 10);
  if (*end != '\0' || last != total - 1) return std::nullopt;
  return total;
}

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
  Digest digest;
  std::int64_t endAt = -1;  // received count at which a declared length is complete
  detail::progressReader progress;

  Transfer(const Context& c, const Entry& e, std::string partPath) : ctx(c), entry(e), part(std::move(partPath)) {}

  // The final response is in: check its status and length, then open the partial file.
  bool acceptFinal() {
    responded = true;
    curl_off_t len = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    if (kept > 0 && (hop.code == 206 || hop.code == 416)) {
      auto total = hop.code == 206 ? continuesAt(hop.contentRange, kept) : std::nullopt;
      if (!total) {
        stop = Stop::Restart;
        return false;
      }
      if (!startDigest() || !hashKept()) return false;
      if (auto r = part.seekEnd(); !r) {
        stop = Stop::Create;
        stopErr = r.error();
        return false;
      }
      progress.received = kept;
      progress.total = *total >= 1 ? *total : len >= 1 ? kept + len : entry.SizeBytes;
      endAt = len >= 1 ? kept + len : -1;
    } else if (hop.code != 200) {
      status = detail::statusText(hop.code, hop.reason);
      stop = Stop::Status;
      return false;
    } else {
      endAt = len >= 1 ? len : -1;
      progress.total = len >= 1 ? len : entry.SizeBytes;
      if (auto r = part.create(); !r) {
        stop = Stop::Create;
        stopErr = r.error();
        return false;
      }
      if (!startDigest()) return false;
    }
    progress.lastAt = Clock::now();
    return true;
  }

  bool startDigest() {
    if (digest.start()) return true;
    stop = Stop::Digest;
    stopErr = Error("starting SHA-1 digest failed");
    return false;
  }

  // The kept bytes go into the digest before the rest of the body. A file that cannot
  // be read back is no basis to continue from.
  bool hashKept() {
    char buf[32 * 1024];
    for (std::int64_t off = 0; off < kept;) {
      if (ctx.canceled()) {
        stop = Stop::Canceled;
        return false;
      }
      auto want = static_cast<std::size_t>(std::min<std::int64_t>(sizeof buf, kept - off));
      ssize_t n = ::pread(part.fd(), buf, want, off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        stop = Stop::Restart;
        return false;
      }
      digest.update(buf, static_cast<std::size_t>(n));
      off += n;
    }
    return true;
  }

  // One chunk of the final body, at most CURL_MAX_WRITE_SIZE (16 KiB): counted,
  // written to the partial file, then fed to the digest.
  bool body(const char* p, std::size_t n) {
    if (ctx.canceled()) {
      stop = Stop::Canceled;
      return false;
    }
    auto after = progress.received + static_cast<std::int64_t>(n);
    progress.delivered(static_cast<std::int64_t>(n), endAt >= 1 && after >= endAt);
    if (auto r = part.write(p, n); !r) {
      stop = Stop::Write;
      stopErr = r.error();
      return false;
    }
    digest.update(p, n);
    return true;
  }
};

// The absolute address a Location header points to, relative ones taken against
// the address that answered.
Result<std::string> resolve(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return fail("out of memory");
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0);
  if (rc == CURLUE_OK) rc = curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0);
  char* out = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(u.get(), CURLUPART_URL, &out, 0);
  if (rc != CURLUE_OK) {
    return fail(utf8::sanitize("failed to parse Location header \"" + location + "\": " + curl_url_strerror(rc)));
  }
  std::string s(out);
  curl_free(out);
  return s;
}

size_t onHeader(char* p, size_t size, size_t nitems, void* ud) {
  auto& t = *static_cast<Transfer*>(ud);
  const size_t n = size * nitems;
  if (t.hop.headersDone) return n;  // trailers
  try {
    std::string_view line(p, n);
    if (line.starts_with("HTTP/")) {
      // "HTTP/1.1 404 Not Found\r\n"; HTTP/2 sends no reason phrase.
      auto sp = line.find(' ');
      std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
      while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' ')) rest.remove_suffix(1);
      auto sp2 = rest.find(' ');
      t.hop.reason = sp2 == std::string_view::npos ? "" : utf8::sanitize(rest.substr(sp2 + 1));
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.hop.code);
      return n;
    }
    if (line != "\r\n" && line != "\n") {
      constexpr std::string_view name = "location:";
      if (!t.hop.rawLocation && line.size() > name.size() && lower(std::string(line.substr(0, name.size()))) == name) {
        std::string_view v = line.substr(name.size());
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) {
          v.remove_suffix(1);
        }
        t.hop.rawLocation = std::string(v);
      }
      constexpr std::string_view range = "content-range:";
      if (line.size() > range.size() && lower(std::string(line.substr(0, range.size()))) == range) {
        t.hop.contentRange = std::string(line.substr(range.size()));
      }
      return n;
    }
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.hop.code);
    if (t.hop.code / 100 == 1) {  // informational; the real answer follows
      t.hop.rawLocation.reset();
      t.hop.contentRange.reset();
      return n;
    }
    t.hop.headersDone = true;
    // A redirect without a place to go is an answer like any other.
    if (followedRedirect(t.hop.code) && t.hop.rawLocation && !t.hop.rawLocation->empty()) {
      auto next = resolve(t.hop.url, *t.hop.rawLocation);
      if (!next) {
        t.stop = Stop::Location;
        t.stopErr = next.error();
        return CURL_WRITEFUNC_ERROR;
      }
      t.hop.location = *next;
      return n;
    }
    return t.acceptFinal() ? n : CURL_WRITEFUNC_ERROR;
  } catch (...) {
    t.exception = std::current_exception();
    t.stop = Stop::Exception;
    return CURL_WRITEFUNC_ERROR;
  }
}

size_t onBody(char* p, size_t size, size_t nitems, void* ud) {
  auto& t = *static_cast<Transfer*>(ud);
  const size_t n = size * nitems;
  if (t.hop.location) {
    t.hop.discarded += n;
    if (t.hop.discarded <= kRedirectBodyLimit) return n;
    t.stop = Stop::RedirectBody;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!t.responded || t.stop != Stop::None) return CURL_WRITEFUNC_ERROR;
  try {
    return t.body(p, n) ? n : CURL_WRITEFUNC_ERROR;
  } catch (...) {
    // onProgress threw; it must not unwind through curl, so it is rethrown to the
    // caller once the transfer has stopped and the partial file is gone.
    t.exception = std::current_exception();
    t.stop = Stop::Exception;
    return CURL_WRITEFUNC_ERROR;
  }
}

int onPrereq(void* ud, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(ud);
  t.hop.requestAt = Clock::now();
  return CURL_PREREQFUNC_OK;
}

int onSockopt(void* ud, curl_socket_t fd, curlsocktype purpose) {
  auto& t = *static_cast<Transfer*>(ud);
  struct stat st{};
  if (purpose == CURLSOCKTYPE_IPCXN && ::fstat(fd, &st) == 0) t.hop.sockets.emplace_back(fd, st.st_ino);
  return CURL_SOCKOPT_OK;
}

// curl has no signal for the end of the TCP connect alone (its connect time covers
// TLS too), so the socket itself is asked.
bool tcpConnected(const Hop& h) {
  for (auto [fd, ino] : h.sockets) {
    struct stat st{};
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (::fstat(fd, &st) == 0 && st.st_ino == ino && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
      return true;
    }
  }
  return false;
}

int onXfer(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(ud);
  return t.ctx.canceled() ? 1 : 0;
}

// The moment the current phase of the hop runs out of time, and what to say then.
std::pair<Clock::time_point, const char*> hopDeadline(Transfer& t) {
  Hop& h = t.hop;
  const auto& s = t.settings;
  if (h.requestAt) {
    if (h.headersDone) return {Clock::time_point::max(), nullptr};
    return {*h.requestAt + s.responseHeaderTimeout, "timeout awaiting response headers"};
  }
  if (!h.tcpUpAt && tcpConnected(h)) h.tcpUpAt = Clock::now();
  if (!h.tcpUpAt || !h.https) return {h.start + s.connectTimeout, "connection set-up timed out"};
  return {*h.tcpUpAt + s.tlsHandshakeTimeout, "TLS handshake timeout"};
}

// Runs the current hop to its end, or until this side stops it.
CURLcode runHop(Transfer& t, CURLM* multi) {
  t.hop.start = Clock::now();
  if (curl_multi_add_handle(multi, t.easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_OK;
  for (;;) {
    if (t.ctx.canceled()) {
      t.stop = Stop::Canceled;
      break;
    }
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      t.stopErr = Error(curl_multi_strerror(mc));
      result = CURLE_FAILED_INIT;
      break;
    }
    bool done = false;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == t.easy) {
        result = m->data.result;
        done = true;
      }
    }
    if (done) break;
    auto [deadline, what] = hopDeadline(t);
    auto now = Clock::now();
    if (now >= deadline) {
      t.stop = Stop::Timeout;
      t.stopErr = Error(what);
      break;
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(wait, kMaxPollMs)), nullptr);
  }
  curl_multi_remove_handle(multi, t.easy);
  return result;
}

Error curlError(const Hop& h, CURLcode rc) {
  std::string msg = h.errbuf[0] ? std::string(h.errbuf) : std::string(curl_easy_strerror(rc));
  return Error(utf8::sanitize(msg));
}

void setupEasy(Transfer& t) {
  CURL* e = t.easy;
  const auto& s = t.settings;
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SHARE, detail::HttpClient::get().share());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // curl's connect limit spans name resolution, TCP and TLS together; the loop
  // enforces each phase's own limit, this only backs it up.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>((s.connectTimeout + s.tlsHandshakeTimeout).count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 0L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(s.keepAlive.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(s.keepAlive.count()));
  auto idleSec = std::chrono::ceil<std::chrono::seconds>(s.idleConnTimeout).count();
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(std::max<long long>(idleSec, 1)));
  // Trust as other TLS clients on Linux do: the system's roots, or the file and
  // folders these two name instead.
  if (std::string f = sys::env("SSL_CERT_FILE"); !f.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, f.c_str());
  if (std::string d = sys::env("SSL_CERT_DIR"); !d.empty()) curl_easy_setopt(e, CURLOPT_CAPATH, d.c_str());

  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &onPrereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &onSockopt);
  curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, &t);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onXfer);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
}

// Per request, since a redirect may change the scheme.
void setupHop(Transfer& t, const std::string& url) {
  t.hop = Hop{};
  t.stop = Stop::None;  // a redirect cut off for its long body
  t.stopErr.reset();
  t.hop.url = url;
  t.hop.https = lower(url.substr(0, 8)) == "https://";
  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.hop.errbuf);
  // The proxy is chosen here so that only these variables count (curl alone would
  // also read ALL_PROXY and ignore HTTP_PROXY); "" means a direct connection.
  std::string proxy = t.hop.https ? envAny("HTTPS_PROXY", "https_proxy") : envAny("HTTP_PROXY", "http_proxy");
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  std::string noProxy = envAny("NO_PROXY", "no_proxy");
  curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy.c_str());
}

Status checkURL(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return fail("parse \"" + url + "\": out of memory");
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return fail("parse \"" + url + "\": " + curl_url_strerror(rc));
  }
  return {};
}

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
    if (kind == FailureKind::DiskSpace) {
      why.neededBytes = std::max<std::int64_t>(t.progress.total - t.progress.received, 0);
      if (auto f = fs::freeSpace(destDir)) why.freeBytes = *f;
    }
    // What arrived is a true prefix of the file: the next attempt continues from it.
    t.part.keep();
    return failAs(kind, Error::wrap("transfer failed after " + std::to_string(t.progress.received) + " of " +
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

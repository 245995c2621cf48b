#include "core/models/transfer.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/models/content_range.hpp"
#include "core/models/http_client.hpp"
#include "platform/fs.hpp"
#include "platform/utf8.hpp"

namespace lq::models::detail {

namespace {

// Like other HTTP clients, a redirect's own body is read only when small, to keep
// the connection; a larger one costs the connection instead.
constexpr std::size_t kRedirectBodyLimit = 2 << 10;
// curl's own timers shorten the wait further; this only bounds an idle poll.
constexpr int kMaxPollMs = 5000;

bool followedRedirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

std::string envAny(const char* a, const char* b) {
  std::string v = sys::env(a);
  return v.empty() ? sys::env(b) : v;
}

}  // namespace

// The final response is in: check its status and length, then open the partial file.
bool Transfer::acceptFinal() {
  responded = true;
  curl_off_t len = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
  if (kept > 0 && (hop.code == 206 || hop.code == 416)) {
    std::optional<std::int64_t> total;
    if (hop.code == 206 && hop.contentRange) total = continuesAt(*hop.contentRange, kept, entry.SizeBytes);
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
    progress.total = *total;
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

bool Transfer::startDigest() {
  if (digest.start()) return true;
  stop = Stop::Digest;
  stopErr = Error("starting SHA-1 digest failed");
  return false;
}

// The kept bytes go into the digest before the rest of the body. A file that cannot
// be read back is no basis to continue from.
bool Transfer::hashKept() {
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
bool Transfer::body(const char* p, std::size_t n) {
  if (ctx.canceled()) {
    stop = Stop::Canceled;
    return false;
  }
  // Written before it is counted, so what a failure reports is what the disk holds.
  if (auto r = part.write(p, n); !r) {
    stop = Stop::Write;
    stopErr = r.error();
    return false;
  }
  auto after = progress.received + static_cast<std::int64_t>(n);
  progress.delivered(static_cast<std::int64_t>(n), endAt >= 1 && after >= endAt);
  digest.update(p, n);
  return true;
}

namespace {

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

}  // namespace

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

}  // namespace lq::models::detail

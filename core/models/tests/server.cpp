/*
 * Runs an httplib server on a thread of its own and registers GET routes that answer in full, by
 * range, cut short or only after a signal. The handlers own the bodies they send, so these outlast
 * the registering call. They run on httplib's threads and share the request log and the two stall
 * flags with the test through mu_ and cv_. A route must be registered before the client asks for
 * it. For HTTPS the constructor first has the openssl tool make the certificates.
 */
#include "core/models/tests/server.hpp"

#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "core/models/internal.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace lq::models::test {


namespace {
// args must not be empty, since the error names the subcommand from args[0].
void openssl(const std::vector<std::string>& args) {
  auto r = runCombined(Context::background(), "openssl", args);
  if (!r.status) throw std::runtime_error("openssl " + args[0] + " failed: " + r.output);
}
}  // namespace

// The static is initialised under the language's own lock, so concurrent first callers wait for
// one set of files. If a step throws, the next call tries again.
const TestPki& TestPki::get() {
  static const TestPki pki = [] {
    static TempDir dir;  // removed at exit
    TestPki p;
    p.caFile = dir / "ca.pem";
    p.certFile = dir / "server.pem";
    p.keyFile = dir / "server.key";
    const std::string caKey = dir / "ca.key", csr = dir / "server.csr", ext = dir / "ext.cnf";
    // -nodes leaves the key unencrypted, so no step stops to ask for a passphrase.
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", caKey,
             "-out", p.caFile, "-days", "2", "-subj", "/CN=Lumenquill Test CA", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", p.keyFile, "-out",
             csr, "-subj", "/CN=127.0.0.1"});
    // The client connects by address, which is matched against the subjectAltName entries. They
    // are supplied at signing, because the request above carries only a subject.
    if (auto w = fs::writeFile(ext,
                               "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                               "basicConstraints=CA:FALSE\n"
                               "extendedKeyUsage=serverAuth\n");
        !w) {
      throw std::runtime_error(w.error().message());
    }
    openssl({"x509", "-req", "-in", csr, "-CA", p.caFile, "-CAkey", caKey, "-CAcreateserial", "-out", p.certFile,
             "-days", "2", "-extfile", ext});
    return p;
  }();
  return pki;
}

// An offset that is not a multiple of 8 is rounded down: 12 / 8 gives word 1, so the output would
// start at byte 8.
void fillBody(char* buf, std::size_t n, std::uint64_t seed, std::uint64_t offset) {
  // splitmix64 of the word index: any offset can be produced without the bytes before it.
  std::uint64_t word = offset / 8;
  for (std::size_t i = 0; i < n; i += 8, ++word) {
    // Without the + 1, word 0 of seed 0 would be zero, and the multiply and xor steps keep zero at
    // zero.
    std::uint64_t z = seed + (word + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // Low byte first by shifting, so the bytes are the same on every machine. The second bound
    // cuts the last word: for n = 20 the pass at i = 16 writes 4 bytes.
    for (std::size_t b = 0; b < 8 && i + b < n; ++b) buf[i + b] = static_cast<char>(z >> (8 * b));
  }
}

std::string makeBody(std::size_t n, std::uint64_t seed) {
  std::string s(n, '\0');
  fillBody(s.data(), n, seed, 0);
  return s;
}

std::string sha1Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
  return detail::toHex(md, len);
}

Server::Server(Scheme scheme) {
  if (scheme == Scheme::Https) {
    const auto& pki = TestPki::get();
    srv_ = std::make_unique<httplib::SSLServer>(pki.certFile.c_str(), pki.keyFile.c_str());
  } else {
    srv_ = std::make_unique<httplib::Server>();
  }
  if (!srv_->is_valid()) throw std::runtime_error("test server could not be set up");
  // httplib closes a connection after this many requests. A high count leaves reuse to the client,
  // which shows in seen_ as a repeated remote port.
  srv_->set_keep_alive_max_count(1000);
  srv_->set_tcp_nodelay(true);
  // Runs before routing, so requests that match no route are logged too; Unhandled lets routing go
  // on.
  srv_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mu_);
    seen_.push_back({req.method, req.target, req.remote_port, req.get_header_value("Range")});
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Binding before the thread starts makes the port known here, and the system picks a free one.
  port_ = srv_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server could not bind");
  origin_ = std::string(scheme == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  // The constructor returns only once the server runs, because stop() acts on a running server and
  // the destructor's join() relies on it.
  thread_ = std::thread([this] { srv_->listen_after_bind(); });
  while (!srv_->is_running()) std::this_thread::yield();
}

Server::~Server() {
  {
    std::lock_guard lock(mu_);
    // Set before stop(): a handler still parked in waitReleased would keep the listening thread
    // from finishing, and join() would hang.
    stopping_ = true;
  }
  cv_.notify_all();
  // The server waits out its keep-alive time on connections the client still holds.
  detail::closeIdleConnections();
  srv_->stop();
  thread_.join();
}

std::vector<Seen> Server::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

void Server::release() {
  {
    std::lock_guard lock(mu_);
    // Never reset, so one call frees every stalled route and later requests to them do not wait.
    released_ = true;
  }
  cv_.notify_all();
}

bool Server::waitReleased(httplib::DataSink* sink) {
  std::unique_lock lock(mu_);
  while (!released_ && !stopping_) {
    // Nothing notifies cv_ when a client leaves, so the wait wakes every 20 ms to look at the
    // sink.
    cv_.wait_for(lock, std::chrono::milliseconds(20));
    // A client that went away ends the wait too.
    if (sink && !sink->is_writable()) return false;
  }
  return released_ && !stopping_;
}

void Server::serve(const std::string& path, std::string body, bool chunked) {
  auto data = std::make_shared<const std::string>(std::move(body));
  srv_->Get(path, [data, chunked](const httplib::Request&, httplib::Response& res) {
    if (!chunked && data->empty()) {
      res.set_content("", "application/octet-stream");  // the provider path hangs on 0 bytes
      return;
    }
    if (!chunked) {
      // httplib calls the provider after the handler has returned, and again until the declared
      // size is out: 150000 bytes go as 65536, 65536 and 18928.
      res.set_content_provider(data->size(), "application/octet-stream",
                               [data](std::size_t off, std::size_t len, httplib::DataSink& sink) {
                                 return sink.write(data->data() + off, std::min<std::size_t>(len, 65536));
                               });
      return;
    }
    res.set_chunked_content_provider("application/octet-stream", [data](std::size_t off, httplib::DataSink& sink) {
      if (off >= data->size()) {
        sink.done();
        return true;
      }
      return sink.write(data->data() + off, std::min<std::size_t>(data->size() - off, 65536));
    });
  });
}

void Server::serveRanged(const std::string& path, std::string body, Ranges mode, std::size_t cutFirstAt) {
  auto data = std::make_shared<const std::string>(std::move(body));
  auto requests = std::make_shared<std::atomic<int>>(0);
  srv_->Get(path, [data, mode, cutFirstAt, requests](const httplib::Request& req, httplib::Response& res) {
    // The library answers ranges by itself from the parsed list; changing that list
    // is the only way to make it behave otherwise.
    auto& ranges = const_cast<httplib::Request&>(req).ranges;
    if (!ranges.empty() && mode == Ranges::Ignore) ranges.clear();
    // {0, -1} means from the first byte to the end, so the answer is a 206 holding the whole file.
    if (!ranges.empty() && mode == Ranges::FromStart) ranges = {{0, -1}};
    res.status = ranges.empty() ? 200 : 206;
    // Only the first request to this path can be cut, whether or not it asks for a range. With
    // cutFirstAt 0 the cut is the full size, which off never reaches.
    const std::size_t cut = requests->fetch_add(1) == 0 && cutFirstAt ? cutFirstAt : data->size();
    res.set_content_provider(data->size(), "application/octet-stream",
                             [data, cut](std::size_t off, std::size_t len, httplib::DataSink& sink) {
                               if (off >= cut) return false;
                               // off counts from the start of the file even for a range, so with a
                               // cut at 300 a range from 100 sends 200 bytes before the drop.
                               return sink.write(data->data() + off, std::min<std::size_t>({len, cut - off, 65536}));
                             });
  });
}

// bodySize picks the client's path: up to kRedirectBodyLimit (2048) the body is read and the
// connection kept, while 2049 bytes end in Stop::RedirectBody.
void Server::redirect(const std::string& path, const std::string& location, int code, std::size_t bodySize) {
  srv_->Get(path, [location, code, bodySize](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(location, code);
    res.set_content(std::string(bodySize, 'm'), "text/plain");
  });
}

void Server::status(const std::string& path, int code, std::string body) {
  srv_->Get(path, [code, body](const httplib::Request&, httplib::Response& res) {
    res.status = code;
    res.set_content(body, "text/plain");
  });
}

// send must not exceed the body's size, as the write length comes from send alone. Chunked, done()
// is never called, so the last chunk is missing even when send covers the whole body.
void Server::truncated(const std::string& path, std::string body, std::size_t send, bool chunked) {
  auto data = std::make_shared<const std::string>(std::move(body));
  srv_->Get(path, [data, send, chunked](const httplib::Request&, httplib::Response& res) {
    auto provide = [data, send](std::size_t off, httplib::DataSink& sink) {
      if (off >= send) return false;  // drops the connection mid-body
      return sink.write(data->data() + off, std::min<std::size_t>(send - off, 65536));
    };
    if (chunked) {
      res.set_chunked_content_provider("application/octet-stream", provide);
    } else {
      res.set_content_provider(
          data->size(), "application/octet-stream",
          [provide](std::size_t off, std::size_t, httplib::DataSink& sink) { return provide(off, sink); });
    }
  });
}

void Server::stallBody(const std::string& path, std::string body, std::size_t before) {
  auto data = std::make_shared<const std::string>(std::move(body));
  srv_->Get(path, [this, data, before](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(data->size(), "application/octet-stream",
                             [this, data, before](std::size_t off, std::size_t len, httplib::DataSink& sink) {
                               if (off >= before && !waitReleased(&sink)) return false;
                               // The first part ends exactly at before, so the next call arrives
                               // with off == before and waits. With before 0 the headers go out
                               // and no body byte does.
                               std::size_t end = off < before ? before : data->size();
                               return sink.write(data->data() + off, std::min<std::size_t>({len, end - off, 65536}));
                             });
  });
}

void Server::stallHeaders(const std::string& path) {
  srv_->Get(path, [this](const httplib::Request&, httplib::Response& res) {
    // There is no sink before the response starts, so a client that leaves goes unnoticed here;
    // only release() or the destructor ends the wait.
    waitReleased(nullptr);
    res.set_content("late", "text/plain");
  });
}

}  // namespace lq::models::test

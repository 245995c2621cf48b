#pragma once
// A real HTTP or HTTPS server on loopback for the downloader's tests and benchmark,
// plus the test certificate authority it is trusted through.
#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/common.hpp"

namespace lq::models::test {

using lq::test::EnvGuard;
using lq::test::TempDir;

// A certificate authority and a server certificate for 127.0.0.1 and localhost,
// made once per process with the openssl tool.
struct TestPki {
  std::string caFile;
  std::string certFile;
  std::string keyFile;
  static const TestPki& get();
};

// Deterministic bytes that look random, so a body's digest means something.
std::string makeBody(std::size_t n, std::uint64_t seed);
// Fills buf with the bytes of the stream for seed starting at offset (a multiple of 8).
void fillBody(char* buf, std::size_t n, std::uint64_t seed, std::uint64_t offset);
std::string sha1Hex(std::string_view data);

struct Seen {
  std::string method;
  std::string target;  // as requested: path, or the absolute form a proxy sees
  int remotePort = 0;
  std::string range;  // the Range header, "" when none
};

class Server {
 public:
  enum class Scheme { Http, Https };
  explicit Server(Scheme scheme);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "http://127.0.0.1:PORT"
  const std::string& origin() const { return origin_; }
  int port() const { return port_; }
  httplib::Server& raw() { return *srv_; }

  void serve(const std::string& path, std::string body, bool chunked = false);
  // How a server answers a range request: with the range asked for, with the whole
  // file (200, as if it knew no ranges), or with a 206 that starts at the beginning.
  enum class Ranges { Honour, Ignore, FromStart };
  // Serves body with a declared length. The first request drops the connection once
  // the file's first cutFirstAt bytes have gone out (0: never).
  void serveRanged(const std::string& path, std::string body, Ranges mode, std::size_t cutFirstAt = 0);
  void redirect(const std::string& path, const std::string& location, int code = 302, std::size_t bodySize = 5);
  void status(const std::string& path, int code, std::string body = "");
  // Declares `declared` bytes and closes the connection after sending `send` of them
  // (chunked: ends without the last chunk).
  void truncated(const std::string& path, std::string body, std::size_t send, bool chunked = false);
  // Sends the first `before` bytes of body, then waits until release() before the rest.
  void stallBody(const std::string& path, std::string body, std::size_t before);
  // Answers only after release().
  void stallHeaders(const std::string& path);
  void release();

  std::vector<Seen> seen() const;

 private:
  bool waitReleased(httplib::DataSink* sink);

  std::unique_ptr<httplib::Server> srv_;
  std::thread thread_;
  std::string origin_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  bool stopping_ = false;
  std::vector<Seen> seen_;
};

}  // namespace lq::models::test

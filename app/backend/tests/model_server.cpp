/*
 * Serves in-memory files over HTTP on a loopback port and points the models' base URL there for
 * the server's lifetime. The test's thread and the request handlers share the file table, request
 * counts and flags under one mutex; a condition variable wakes bodies that are held back or
 * slowed.
 */
#include "app/backend/tests/model_server.hpp"

#include <httplib.h>
#include <openssl/evp.h>

#include <chrono>
#include <stdexcept>

#include "core/models/models.hpp"

namespace lq::backend::test {

ModelServer::ModelServer() : svr_(std::make_unique<httplib::Server>()) {
  // One request per connection: a kept-alive idle connection would hold a server
  // thread past the test.
  svr_->set_keep_alive_max_count(1);
  svr_->Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    File file;
    {
      std::lock_guard lk(m_);
      // Counted before the lookup, so requests answered with 404 count too.
      ++requests_[name];
      auto it = files_.find(name);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      file = it->second;
    }
    // The provider runs after this handler has returned, so it shares ownership of the body; a
    // later serve() of the same name leaves this response as it was.
    auto body = std::make_shared<std::string>(std::move(file.body));
    const std::size_t hold = file.holdAfter;
    const auto delay = file.chunkDelay;
    res.set_content_provider(
        body->size(), "application/octet-stream",
        [this, body, hold, delay](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          if (offset >= hold) {
            std::unique_lock lk(m_);
            cv_.wait_for(lk, std::chrono::milliseconds(10), [&] { return released_ || stopping_; });
            if (stopping_) return false;
            if (!released_) return true;  // asked again shortly
          }
          if (delay.count() > 0) {
            std::unique_lock lk(m_);
            if (cv_.wait_for(lk, delay, [&] { return stopping_; })) return false;
          }
          // Stops a chunk exactly at the hold point: with a 600 KiB body held after 300 KiB, the
          // writes are 256 KiB, then 44 KiB, then nothing until release().
          std::size_t end = std::min({offset + length, offset + 256 * 1024, hold > offset ? hold : body->size()});
          return sink.write(body->data() + offset, end - offset);
        });
  });
  int port = svr_->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("cannot bind a test server");
  thread_ = std::thread([this] { svr_->listen_after_bind(); });
  while (!svr_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  oldBase_ = models::baseURL();
  models::setBaseURL("http://127.0.0.1:" + std::to_string(port) + "/");
}

ModelServer::~ModelServer() {
  {
    std::lock_guard lk(m_);
    // Set and announced before stop(), so that a provider waiting on a hold or a delay gives up
    // and the join below can finish.
    stopping_ = true;
  }
  cv_.notify_all();
  svr_->stop();
  thread_.join();
  models::setBaseURL(oldBase_);
}

void ModelServer::serve(const std::string& remote, std::string body, std::size_t holdAfter,
                        std::chrono::milliseconds chunkDelay) {
  std::lock_guard lk(m_);
  files_[remote] = File{std::move(body), holdAfter, chunkDelay};
}

void ModelServer::release() {
  {
    std::lock_guard lk(m_);
    released_ = true;
  }
  cv_.notify_all();
}

int ModelServer::requests(const std::string& remote) const {
  std::lock_guard lk(m_);
  auto it = requests_.find(remote);
  return it == requests_.end() ? 0 : it->second;
}

std::string sha1Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha1(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  // High four bits first: byte 0x3f becomes "3f", and a SHA-1 digest of 20 bytes gives 40
  // characters.
  for (unsigned int i = 0; i < n; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // The i / 251 term keeps 256-byte blocks from repeating: index 0 gives 0, but index 256 gives 1.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

}  // namespace lq::backend::test

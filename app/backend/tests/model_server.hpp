#pragma once
// A model repository in the test process: serves chosen bytes under chosen names, can
// hold a response part-way until released, and counts the requests per name. The
// downloader is pointed at it while the object lives.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace lq::backend::test {

class ModelServer {
 public:
  ModelServer();
  ~ModelServer();
  ModelServer(const ModelServer&) = delete;
  ModelServer& operator=(const ModelServer&) = delete;

  // holdAfter: stop sending after that many bytes until release() (npos: never hold);
  // chunkDelay: a pause before each 256 KiB, to keep a transfer running a while.
  void serve(const std::string& remote, std::string body, std::size_t holdAfter = std::string::npos,
             std::chrono::milliseconds chunkDelay = {});
  void release();
  int requests(const std::string& remote) const;

 private:
  struct File {
    std::string body;
    std::size_t holdAfter;
    std::chrono::milliseconds chunkDelay;
  };
  std::unique_ptr<httplib::Server> svr_;
  std::thread thread_;
  std::string oldBase_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, File> files_;
  std::map<std::string, int> requests_;
  bool released_ = false;
  bool stopping_ = false;
};

// Lower-case hexadecimal SHA-1 of data.
std::string sha1Hex(const std::string& data);
// n bytes that differ from position to position.
std::string pattern(std::size_t n);

}  // namespace lq::backend::test

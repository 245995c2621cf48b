#pragma once
// Pieces of the downloader that its tests reach into: the shared HTTP client's
// settings and the progress counter.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/models/models.hpp"

namespace lq::models::detail {

struct ClientSettings {
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};  // name resolution and TCP
  std::chrono::milliseconds tlsHandshakeTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds responseHeaderTimeout{std::chrono::seconds(60)};  // after the request is sent
  std::chrono::milliseconds idleConnTimeout{std::chrono::seconds(90)};
  std::chrono::seconds keepAlive{30};
  int maxRedirects = 10;  // the redirect response with this number fails the request
  // A report also comes when this long has passed since the last one, so a slow
  // download still shows its speed; zero turns it off.
  std::chrono::milliseconds progressInterval{std::chrono::seconds(1)};
  // Free bytes on the file system of a folder; tests stand in a full disk.
  std::function<Result<std::int64_t>(const std::string&)> freeSpace;
  // Stands in for write(2) on the partial file; tests run a disk full midway.
  std::function<ssize_t(int fd, const char* data, std::size_t n)> partWrite;
};

// The settings every following download uses; tests shorten the time-outs.
ClientSettings clientSettings();
void setClientSettings(const ClientSettings& s);

// Closes every kept-alive connection that no download is using.
void closeIdleConnections();

// Counts the body as it passes and decides when to report. curl pushes the body
// instead of being read, so each write callback stands for one read; endOfStream
// says that this read also ended the stream.
struct ProgressCounter {
  std::int64_t total = 0;
  std::int64_t received = 0;
  std::int64_t lastEmit = 0;
  const ProgressFn* onProgress = nullptr;  // absent when null or empty
  std::chrono::milliseconds interval{0};    // zero: reports by count only
  std::chrono::steady_clock::time_point lastAt{};

  static constexpr std::int64_t kEvery = 2 * 1024 * 1024;

  void delivered(std::int64_t n, bool endOfStream) {
    if (n <= 0) return;
    received += n;
    if (!onProgress || !*onProgress) return;
    bool due = received - lastEmit >= kEvery || endOfStream;
    std::chrono::steady_clock::time_point now{};
    if (interval.count() > 0) {
      now = std::chrono::steady_clock::now();
      due = due || now - lastAt >= interval;
    }
    if (due) {
      lastEmit = received;
      lastAt = now;
      (*onProgress)(received, total);
    }
  }
};

// "404 Not Found": the code with the server's reason phrase, or the standard one
// when the server sent none (HTTP/2 has no reason phrases).
std::string statusText(long code, std::string_view reason);

// ASCII letters lowered, for header names and hexadecimal digests.
std::string lower(std::string s);

// Lower-case hexadecimal of a digest.
std::string toHex(const unsigned char* bytes, unsigned len);

}  // namespace lq::models::detail

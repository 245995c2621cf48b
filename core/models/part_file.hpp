#pragma once
// The ".part" file a download writes into until it is verified and renamed into place.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/error.hpp"

namespace lq::models::detail {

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
  std::int64_t openKept();
  // An empty file to write the whole body into: a new one, or the kept one truncated.
  Status create();
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Bytes the file holds, counting every completed write.
  std::int64_t size() const { return size_; }
  // Further writes go after the kept bytes.
  Status seekEnd();
  // All of data or an error: a short write is retried, never taken as done. What was
  // written before an error stays counted: it is still a true prefix of the body.
  Status write(const char* data, std::size_t n);
  // Stands in for write(2); tests make a disk run full.
  void setWriter(std::function<ssize_t(int, const char*, std::size_t)> w) { writer_ = std::move(w); }
  // Flushed to the disk and closed.
  Status close();
  Status renameTo(const std::string& finalPath);
  void keep();
  void discard();

 private:
  std::string path_;
  int fd_ = -1;
  bool exists_ = false;
  std::int64_t size_ = 0;
  std::function<ssize_t(int, const char*, std::size_t)> writer_;
};

}  // namespace lq::models::detail

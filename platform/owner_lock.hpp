#pragma once
// A claim on a file that lasts exactly as long as the process holding it: an flock(2) on
// the file, which the kernel drops when the process ends however it ends (kill -9, a
// crash). So a claim is never stale, and another instance — of another session, or
// one that outlived its window — is seen for as long as it lives.
#include <string>

#include "platform/error.hpp"

namespace lq {

class OwnerLock {
 public:
  // Creates the file when absent and claims it. Fails with a message that says so when a
  // live process (this one included, through another claim) holds it.
  static Result<OwnerLock> claim(const std::string& path);
  // True when a live process holds a claim on path; false when none does or there is no
  // such file.
  static bool held(const std::string& path);

  OwnerLock(OwnerLock&& other) noexcept;
  OwnerLock& operator=(OwnerLock&& other) noexcept;
  OwnerLock(const OwnerLock&) = delete;
  OwnerLock& operator=(const OwnerLock&) = delete;
  // Removes the file, then lets the claim go.
  ~OwnerLock();

  const std::string& path() const { return path_; }

 private:
  OwnerLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  void release();
  std::string path_;
  int fd_ = -1;
};

}  // namespace lq

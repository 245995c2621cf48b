#pragma once
// Test helpers shared by every C++ suite: temporary folders, environment guards and
// small fake-tool scripts.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace lq::fs {

// Writes a whole fixture file, created or truncated. Only tests write files this way;
// the program writes through fs::writeNewSynced and renames.
Status writeFile(const std::string& p, std::string_view data, unsigned mode = 0644);

}  // namespace lq::fs

namespace lq::test {

// A uniquely named temporary folder removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A small tmpfs mounted on a fresh folder for the guard's lifetime, for tests of a
// full disk. Needs root and a system that allows the mount; reason() says why not.
class SmallFs {
 public:
  explicit SmallFs(std::size_t kib, bool readOnly = false);
  ~SmallFs();
  SmallFs(const SmallFs&) = delete;
  SmallFs& operator=(const SmallFs&) = delete;
  bool mounted() const { return reason_.empty(); }
  const std::string& reason() const { return reason_; }
  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
  std::string reason_;
};

#define LQ_REQUIRE_MOUNTED(fs) \
  do {                         \
    if (!(fs).mounted()) GTEST_SKIP() << "no small file system: " << (fs).reason(); \
  } while (0)

// Sets (or with nullopt unsets) an environment variable for the guard's lifetime.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  // True under CI, where a missing real tool is a failure rather than a skip.
  static bool ci();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Writes an executable /bin/sh script and returns its path.
std::string writeScript(const std::string& path, const std::string& body);
// The whole file, or "" when it cannot be read.
std::string readAll(const std::string& path);
std::vector<std::string> readLines(const std::string& path);
// Names in dir that start with prefix.
std::vector<std::string> entriesWithPrefix(const std::string& dir, const std::string& prefix);
// A zombie counts as ended: it may wait long for a parent that is not us.
bool processAlive(int pid);

}  // namespace lq::test

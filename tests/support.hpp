#pragma once
// Shared helpers for the core tests: temp folders, fake tools, environment guards and
// collecting everything a job sends.
#include <optional>
#include <string>
#include <vector>

#include "core/engine/engine.hpp"

namespace lq::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or with nullopt unsets) an environment variable for the guard's lifetime.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value);
  ~EnvGuard();
  // True under CI, where a missing real tool is a failure rather than a skip.
  static bool ci();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Writes an executable /bin/sh script.
std::string writeScript(const std::string& path, const std::string& body);
std::string readAll(const std::string& path);
std::vector<std::string> readLines(const std::string& path);
bool processAlive(int pid);
// Entries in dir whose names start with prefix.
std::vector<std::string> entriesWithPrefix(const std::string& dir, const std::string& prefix);

struct JobOutcome {
  std::vector<engine::Event> events;  // in arrival order, including any after the outcome
  std::optional<engine::Result> result;
  std::optional<Error> error;
  int outcomes = 0;
};
// Receives from all three queues until each is closed.
JobOutcome collect(const engine::Queues& q);

// The real tools: folder beside the test binary, and the test-model generator.
std::string realToolDir();
std::string testModelTool();
bool haveRealTools();

}  // namespace lq::test

// Real-tool tests skip on a developer machine without the tools, but fail under CI,
// where a missing tool means a broken set-up.
#define LQ_REQUIRE_REAL_TOOLS()                                                         \
  do {                                                                                  \
    if (!::lq::test::haveRealTools()) {                                                 \
      if (!::lq::test::EnvGuard::ci()) GTEST_SKIP() << "real tools not installed";      \
      FAIL() << "real tools missing in " << ::lq::test::realToolDir();                  \
    }                                                                                   \
  } while (0)

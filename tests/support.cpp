#include "tests/support.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/fs.hpp"

namespace lq::test {

TempDir::TempDir() {
  auto d = fs::makeUniqueDir(fs::tempDir(), "lq-test-");
  if (!d) throw std::runtime_error(d.error().message());
  path_ = *d;
}
TempDir::~TempDir() { fs::removeAll(path_); }

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}
EnvGuard::~EnvGuard() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

bool EnvGuard::ci() {
  const char* v = std::getenv("CI");
  return v && *v && std::string(v) != "false" && std::string(v) != "0";
}

std::string writeScript(const std::string& path, const std::string& body) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp);
    f << "#!/bin/sh\n" << body;
  }
  ::chmod(tmp.c_str(), 0755);
  // Rename into place so a script is never executed while still open for writing
  // (ETXTBSY under concurrent fork).
  ::rename(tmp.c_str(), path.c_str());
  return path;
}

std::string readAll(const std::string& path) {
  auto r = fs::readFile(path);
  return r ? *r : "";
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(readAll(path));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

bool processAlive(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

std::vector<std::string> entriesWithPrefix(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  if (auto names = fs::listDir(dir)) {
    for (auto& n : *names)
      if (n.rfind(prefix, 0) == 0) out.push_back(n);
  }
  return out;
}

JobOutcome collect(const engine::Queues& q) {
  JobOutcome o;
  Select sel;
  sel.add<engine::Event>(q.events, [&](std::optional<engine::Event> e) {
    if (e) o.events.push_back(std::move(*e));
  });
  sel.add<engine::Result>(q.results, [&](std::optional<engine::Result> r) {
    if (r) {
      o.result = std::move(*r);
      ++o.outcomes;
    }
  });
  sel.add<Error>(q.errors, [&](std::optional<Error> e) {
    if (e) {
      o.error = std::move(*e);
      ++o.outcomes;
    }
  });
  while (sel.step()) {
  }
  return o;
}

std::string realToolDir() { return LQ_TOOL_DIR; }
std::string testModelTool() { return LQ_TEST_MODEL_TOOL; }

bool haveRealTools() {
  return fs::exists(realToolDir() + "/whisper") && fs::exists(realToolDir() + "/ffmpeg") &&
         fs::exists(testModelTool());
}

}  // namespace lq::test

#pragma once
// Child processes started directly from a path and an argument list (never a
// shell), with the null device as standard input, each in a process group of its
// own that is killed at once when the context is cancelled, and always reaped.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"

namespace lq {

enum class ChildOutput {
  Combined,  // standard output and standard error share one pipe, in the order written
  Separate,  // each on a pipe of its own
  Discard,   // both to the null device
};

enum class Lifetime {
  Program,  // killed when this program ends, however it ends (SIGKILL included)
  Free,     // may outlive the program (a file manager opened for the user)
};

class Child {
 public:
  // A bare name (no "/") is looked up on PATH. Fails without starting anything when
  // the context is already cancelled (with the context's error).
  static Result<Child> start(const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                             ChildOutput output, Lifetime lifetime = Lifetime::Program);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();  // kills and reaps a child that was not waited for

  // Read ends owned by the Child; -1 when not piped. stderrFd() is -1 for Combined.
  int stdoutFd() const;
  int stderrFd() const;

  int pid() const;

  // Waits for the exit and reaps. Non-zero status: "exit status N"; a signal:
  // "signal: killed"; the kill of a cancelled context wraps the cancellation.
  // cpu, when given, receives the processor time (user + system) of the child and
  // of the children it reaped.
  Status wait(std::chrono::microseconds* cpu = nullptr);

  // Kills the child's process group (a tool's own children too) and reaps the child.
  void killAndReap();

 private:
  struct State;
  explicit Child(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

struct RunResult {
  std::string output;  // everything the tool wrote, both streams together
  Status status;       // start failure, exit status or cancellation
  std::chrono::microseconds cpu{0};  // processor time the tool used (user + system)
};

// Reads a child's pipe to its end, handing each chunk read to onChunk; interrupted reads
// are retried. The one way the program reads what a tool writes.
void readToEnd(int fd, const std::function<void(std::string_view chunk)>& onChunk);

// Runs to the end, capturing both streams together.
RunResult runCombined(const Context& ctx, const std::string& path, const std::vector<std::string>& args);

// Looks a bare name up on PATH; a name with "/" is returned as it is.
Result<std::string> lookPath(const std::string& name);

}  // namespace lq

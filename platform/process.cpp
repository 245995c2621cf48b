#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

extern char** environ;

namespace lq {

namespace {

std::string signalName(int sig) {
  const char* d = strsignal(sig);
  std::string s = d ? d : ("signal " + std::to_string(sig));
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

bool isExecutableFile(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

Result<std::string> lookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string cand = dir + "/" + name;
    if (isExecutableFile(cand)) return cand;
    start = end + 1;
  }
  return fail("exec: \"" + name + "\": executable file not found in $PATH");
}

struct Child::State {
  pid_t pid = -1;
  int outFd = -1;
  int errFd = -1;
  std::mutex m;
  bool reaped = false;
  bool killedByCancel = false;
  std::optional<std::stop_callback<std::function<void()>>> onCancel;

  void killNow(bool byCancel) {
    std::lock_guard lk(m);
    // The pid stays ours until reaped (waitid with WNOWAIT keeps the zombie), so
    // this never signals a recycled pid.
    if (!reaped && pid > 0) {
      killedByCancel = killedByCancel || byCancel;
      ::kill(pid, SIGKILL);
    }
  }
  void closeFds() {
    if (outFd >= 0) ::close(outFd);
    if (errFd >= 0) ::close(errFd);
    outFd = errFd = -1;
  }
};

Child::Child(std::unique_ptr<State> s) : s_(std::move(s)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    if (s_) detach();
    s_ = std::move(o.s_);
  }
  return *this;
}
Child::~Child() {
  if (s_) detach();
}

int Child::stdoutFd() const { return s_ ? s_->outFd : -1; }
int Child::stderrFd() const { return s_ ? s_->errFd : -1; }
int Child::pid() const { return s_ ? s_->pid : -1; }
void Child::closePipes() {
  if (s_) s_->closeFds();
}

Result<Child> Child::start(const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                           Output output) {
  if (ctx.canceled()) return fail(ctx.err());
  auto resolved = lookPath(path);
  if (!resolved) return fail(resolved.error());

  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  auto closeAll = [&] {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
      if (fd >= 0) ::close(fd);
  };
  if (output != Output::Discard) {
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return fail(systemError(errno, "pipe", ""));
    if (output == Output::Separate && ::pipe2(errPipe, O_CLOEXEC) != 0) {
      int e = errno;
      closeAll();
      return fail(systemError(e, "pipe", ""));
    }
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  switch (output) {
    case Output::Combined:
      posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
      posix_spawn_file_actions_adddup2(&fa, outPipe[1], 2);
      break;
    case Output::Separate:
      posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
      posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
      break;
    case Output::Discard:
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
      break;
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling and an empty mask, whatever the
  // parent (a GTK program, a test runner) has set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, resolved->c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (outPipe[1] >= 0) ::close(outPipe[1]);
  if (errPipe[1] >= 0) ::close(errPipe[1]);
  outPipe[1] = errPipe[1] = -1;
  if (rc != 0) {
    closeAll();
    return fail(systemError(rc, "fork/exec", *resolved));
  }

  auto s = std::make_unique<State>();
  s->pid = pid;
  s->outFd = outPipe[0];
  s->errFd = errPipe[0];
  State* raw = s.get();
  s->onCancel.emplace(ctx.token(), std::function<void()>([raw] { raw->killNow(true); }));
  return Child(std::move(s));
}

Status Child::wait() {
  if (!s_) return fail("wait: no process");
  State& s = *s_;
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  {
    std::lock_guard lk(s.m);
    s.reaped = true;
  }
  // Deregister before reaping so no cancel can run against a freed pid.
  s.onCancel.reset();
  int status = 0;
  while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
  }
  s.closeFds();
  bool byCancel = s.killedByCancel;
  s_.reset();
  if (rc != 0) return fail(systemError(errno, "wait", ""));
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code == 0) return {};
    return fail(Error("exit status " + std::to_string(code), ErrorKind::Exit, code));
  }
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    std::string msg = "signal: " + signalName(sig);
    if (byCancel) return fail(Error::wrap(msg, ErrorKind::Exit, 128 + sig, canceledError()));
    return fail(Error(msg, ErrorKind::Exit, 128 + sig));
  }
  return fail("wait: unexpected status");
}

void Child::detach() {
  if (!s_) return;
  s_->killNow(false);
  (void)wait();
}

void Child::reapInBackground() {
  if (!s_) return;
  s_->closeFds();
  std::thread([c = Child(std::move(s_))]() mutable { (void)c.wait(); }).detach();
}

RunResult runCombined(const Context& ctx, const std::string& path, const std::vector<std::string>& args) {
  RunResult r;
  auto child = Child::start(ctx, path, args, Output::Combined);
  if (!child) {
    r.status = fail(child.error());
    return r;
  }
  char buf[65536];
  int fd = child->stdoutFd();
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      r.output.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  r.status = child->wait();
  return r;
}

}  // namespace lq

#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/cpu.hpp"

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
  return fail(Error("exec: \"" + name + "\": executable file not found in $PATH").withProblem(Problem::ToolMissing));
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
      // The group holds the tool's own children, which would keep the pipes open;
      // the pid itself in case the tool left the group.
      ::kill(-pid, SIGKILL);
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
    if (s_) killAndReap();
    s_ = std::move(o.s_);
  }
  return *this;
}
Child::~Child() {
  if (s_) killAndReap();
}

int Child::stdoutFd() const { return s_ ? s_->outFd : -1; }
int Child::stderrFd() const { return s_ ? s_->errFd : -1; }
int Child::pid() const { return s_ ? s_->pid : -1; }

namespace {

// Every fork runs on this one thread, which lives as long as the program: the kernel
// sends a child's parent-death signal when the thread that forked it ends, not when
// the process does.
class Launcher {
 public:
  static Launcher& get() {
    static Launcher* l = new Launcher;  // never destroyed: its thread must outlive every child
    return *l;
  }
  void run(const std::function<void()>& fn) {
    Task t{&fn};
    std::unique_lock lk(m_);
    queue_.push_back(&t);
    cv_.notify_all();
    cv_.wait(lk, [&] { return t.done; });
  }

 private:
  struct Task {
    const std::function<void()>* fn;
    bool done = false;
  };
  Launcher() {
    std::thread([this] {
      std::unique_lock lk(m_);
      for (;;) {
        cv_.wait(lk, [&] { return !queue_.empty(); });
        Task* t = queue_.front();
        queue_.pop_front();
        lk.unlock();
        (*t->fn)();
        lk.lock();
        t->done = true;
        cv_.notify_all();
      }
    }).detach();
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Task*> queue_;
};

// In the forked child: fd becomes target and stays open across exec.
void moveFd(int fd, int target) {
  if (fd == target) {
    ::fcntl(fd, F_SETFD, 0);
  } else {
    ::dup2(fd, target);
  }
}

}  // namespace

Result<Child> Child::start(const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                           ChildOutput output, Lifetime lifetime) {
  if (ctx.canceled()) return fail(ctx.err());
  const std::string resolved = LQ_TRY(lookPath(path));

  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, execPipe[2] = {-1, -1};
  auto closeAll = [&] {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], execPipe[0], execPipe[1]})
      if (fd >= 0) ::close(fd);
  };
  if (output != ChildOutput::Discard) {
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return fail(systemError(errno, "pipe", ""));
    if (output == ChildOutput::Separate && ::pipe2(errPipe, O_CLOEXEC) != 0) {
      int e = errno;
      closeAll();
      return fail(systemError(e, "pipe", ""));
    }
  }
  // Carries exec's errno back; closed by a successful exec.
  if (::pipe2(execPipe, O_CLOEXEC) != 0) {
    int e = errno;
    closeAll();
    return fail(systemError(e, "pipe", ""));
  }

  // Everything the child needs is made before the fork: after it, in a program
  // with threads, the child may only make plain system calls.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const char* exe = resolved.c_str();
  const bool tied = lifetime == Lifetime::Program;
  const int out = outPipe[1], err = output == ChildOutput::Separate ? errPipe[1] : outPipe[1], report = execPipe[1];
  const bool discard = output == ChildOutput::Discard;

  pid_t pid = -1;
  int forkErr = 0;
  const pid_t parent = ::getpid();
  Launcher::get().run([&] {
    pid = ::fork();
    if (pid < 0) {
      forkErr = errno;
      return;
    }
    if (pid != 0) return;
    // A group of its own, so a cancel reaches the tool's own children too.
    ::setpgid(0, 0);
    if (tied) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);  // the program died before the line above
    }
    // Default signal handling and an empty mask, whatever the parent (a GTK program,
    // a test runner) has set.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    int nul = ::open("/dev/null", O_RDWR);
    if (nul < 0) {
      int e = errno;
      (void)!::write(report, &e, sizeof e);
      ::_exit(127);
    }
    moveFd(nul, 0);
    if (discard) {
      moveFd(nul, 1);
      moveFd(nul, 2);
    } else {
      moveFd(out, 1);
      moveFd(err, 2);
    }
    ::execve(exe, argv.data(), environ);
    int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
  });
  if (outPipe[1] >= 0) ::close(outPipe[1]);
  if (errPipe[1] >= 0) ::close(errPipe[1]);
  ::close(execPipe[1]);
  outPipe[1] = errPipe[1] = execPipe[1] = -1;
  if (pid < 0) {
    closeAll();
    return fail(systemError(forkErr, "fork/exec", resolved));
  }
  int execErr = 0;
  ssize_t n;
  while ((n = ::read(execPipe[0], &execErr, sizeof execErr)) < 0 && errno == EINTR) {
  }
  ::close(execPipe[0]);
  execPipe[0] = -1;
  if (n > 0) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    closeAll();
    // Whatever exec said, the program named is not one that can run here.
    return fail(systemError(execErr, "fork/exec", resolved).withProblem(Problem::ToolMissing));
  }

  auto s = std::make_unique<State>();
  s->pid = pid;
  s->outFd = outPipe[0];
  s->errFd = errPipe[0];
  State* raw = s.get();
  s->onCancel.emplace(ctx.token(), std::function<void()>([raw] { raw->killNow(true); }));
  return Child(std::move(s));
}

Status Child::wait(std::chrono::microseconds* cpu) {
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
  struct rusage ru{};
  while (::wait4(s.pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  if (cpu) *cpu = cpu::processorTime(ru);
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
    // Nobody here asked for it: on this system that is the kernel's out-of-memory killer.
    Error e(msg, ErrorKind::Exit, 128 + sig);
    if (sig == SIGKILL) e = e.withProblem(Problem::OutOfMemory);
    return fail(std::move(e));
  }
  return fail("wait: unexpected status");
}

void Child::killAndReap() {
  if (!s_) return;
  s_->killNow(false);
  (void)wait();
}

void readToEnd(int fd, const std::function<void(std::string_view chunk)>& onChunk) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      onChunk(std::string_view(buf, static_cast<std::size_t>(n)));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
}

RunResult runCombined(const Context& ctx, const std::string& path, const std::vector<std::string>& args) {
  RunResult r;
  auto child = Child::start(ctx, path, args, ChildOutput::Combined);
  if (!child) {
    r.status = fail(child.error());
    return r;
  }
  readToEnd(child->stdoutFd(), [&](std::string_view chunk) { r.output.append(chunk); });
  r.status = child->wait(&r.cpu);
  return r;
}

}  // namespace lq

// Test main for the window tests: starts an Xvfb of its own (a free display number
// chosen by Xvfb itself), so the tests need no display and never share one.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

pid_t startXvfb(std::string& display) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // Xvfb must not outlive a test process that crashes or times out.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (fds[1] == 3) {
      fcntl(3, F_SETFD, 0);
    } else {
      dup2(fds[1], 3);
    }
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (pid > 0 && poll(&p, 1, 15000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (pid <= 0 || number.empty()) {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return -1;
  }
  display = ":" + number;
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  std::string display;
  pid_t xvfb = startXvfb(display);
  if (xvfb < 0) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("GDK_BACKEND", "x11", 1);
  // The file chooser saves its state through GSettings; there is no dconf here.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  int rc = RUN_ALL_TESTS();
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  return rc;
}

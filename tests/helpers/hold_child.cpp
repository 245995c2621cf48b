// Starts one child and then waits to be killed: lets a test kill a program that has
// a running tool. Usage: lq-hold-child program|free TOOL [ARGS...]
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  std::vector<std::string> args(argv + 3, argv + argc);
  auto child = lq::Child::start(lq::Context::background(), argv[2], args, lq::ChildOutput::Discard,
                                mode == "free" ? lq::Lifetime::Free : lq::Lifetime::Program);
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().message().c_str());
    return 1;
  }
  for (;;) ::pause();
}

#pragma once
// Helpers for the core tests: collecting everything a job sends, and the real tools.
#include <optional>
#include <string>
#include <vector>

#include "core/engine/engine.hpp"
#include "tests/common.hpp"

namespace lq::test {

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

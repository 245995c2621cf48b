/*
 * Drains a job's three queues into one record and tells tests whether the real tools are present.
 */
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

JobOutcome collect(const engine::Queues& q) {
  JobOutcome o;
  Select sel;
  sel.add<engine::Event>(q.events, [&](std::optional<engine::Event> e) {
    if (e) o.events.push_back(std::move(*e));
  });
  sel.add<engine::Result>(q.results, [&](std::optional<engine::Result> r) {
    if (r) {
      o.result = std::move(*r);
      // Counts arrivals beside the optionals, which keep just the latest value, so a test can see
      // a second outcome.
      ++o.outcomes;
    }
  });
  sel.add<Error>(q.errors, [&](std::optional<Error> e) {
    if (e) {
      o.error = std::move(*e);
      ++o.outcomes;
    }
  });
  // The handlers do the storing, so the body has nothing left to do.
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

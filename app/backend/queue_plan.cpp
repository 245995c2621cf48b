#include "app/backend/queue_plan.hpp"

#include <algorithm>

namespace lq::backend {

namespace cap = engine::capacity;

QueuePlan PlanQueue(const cap::Machine& machine, std::uint64_t processMemory, int waiting, int filesAtOnce) {
  const int threads = std::max(1, machine.threads);
  const int files = std::max(1, waiting);
  const int wanted = filesAtOnce > 0 ? std::min(filesAtOnce, files) : files;
  // A chosen number is asked of the shared rule as if the processors were there for
  // it, so only memory can refuse it; the machine's own threads are divided after.
  cap::Machine asked = machine;
  asked.threads = filesAtOnce > 0 ? std::max(threads, wanted * cap::kThreadsPerProcess) : threads;
  const cap::Plan byRule = cap::Choose(asked, processMemory, wanted);
  const int n = std::min(byRule.processes, threads);

  QueuePlan plan;
  for (int i = 0; i < n; ++i) plan.Threads.push_back(threads / n + (i < threads % n ? 1 : 0));
  if (n == wanted) {
    plan.Limit = wanted < files ? "setting" : "files";
  } else {
    // Would the rule have run more with memory to spare?
    cap::Machine roomy = asked;
    roomy.availableMemory = UINT64_MAX / 2;
    plan.Limit = cap::Choose(roomy, processMemory, wanted).processes > byRule.processes ? "memory" : "processors";
  }
  return plan;
}

}  // namespace lq::backend

#include "app/backend/queue_plan.hpp"

#include <algorithm>
#include <chrono>

#include "platform/cpu.hpp"
#include "platform/fs.hpp"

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
  const int n = byRule.processes;

  // With fewer idle processors than files chosen, each still gets a thread: the user
  // asked for them side by side.
  QueuePlan plan;
  for (int i = 0; i < n; ++i) plan.Threads.push_back(std::max(1, threads / n + (i < threads % n ? 1 : 0)));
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

cap::Machine MachineNow() {
  return cap::Machine{cpu::IdleSample::begin().threads(std::chrono::microseconds(0)),
                      cap::AvailableMemory().value_or(0)};
}

std::uint64_t RecognitionMemory(const tools::Resolver& tools, const std::string& modelName) {
  auto model = tools.ModelPath(modelName);
  if (!model) return 0;
  return cap::ProcessMemory(modelName, static_cast<std::uint64_t>(fs::fileSize(*model).value_or(0)));
}

}  // namespace lq::backend

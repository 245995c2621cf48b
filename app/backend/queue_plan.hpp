#pragma once
// How many of the waiting files the queue runs side by side, and each one's threads.
#include <cstdint>
#include <string>
#include <vector>

#include "core/engine/capacity.hpp"
#include "core/tools/resolver.hpp"

namespace lq::backend {

struct QueuePlan {
  // One entry a file that may run at once: the threads it is given.
  std::vector<std::int64_t> Threads;
  // What held the number down: "files" (no more are waiting), "processors", "memory"
  // or "setting" (the number the user chose).
  std::string Limit;
  bool operator==(const QueuePlan&) const = default;
};

// filesAtOnce 0 lets the machine decide; a number the user chose is kept as far as
// memory allows (each file holds its own copy of the model), and the idle processors'
// threads are shared out among them, at least one each.
// One file always runs.
QueuePlan PlanQueue(const engine::capacity::Machine& machine, std::uint64_t processMemory, int waiting,
                    int filesAtOnce);

// The machine as it is now: the idle processors' threads over a short sample, and the
// memory available (none when it cannot be read: one file at a time never swaps).
engine::capacity::Machine MachineNow();
// What one recognition with this model holds at its peak, from its file; 0 when the
// model is not found (its files fail anyway).
std::uint64_t RecognitionMemory(const tools::Resolver& tools, const std::string& modelName);

}  // namespace lq::backend

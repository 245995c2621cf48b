#pragma once
// How many of the waiting files the queue runs side by side, and each one's threads.
#include <cstdint>
#include <string>
#include <vector>

#include "core/engine/capacity.hpp"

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
// memory allows (each file holds its own copy of the model) and the threads go round.
// One file always runs.
QueuePlan PlanQueue(const engine::capacity::Machine& machine, std::uint64_t processMemory, int waiting,
                    int filesAtOnce);

}  // namespace lq::backend

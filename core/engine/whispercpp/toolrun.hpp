#pragma once
// One run of the recognition tool to its end, its two streams read as they come.
#include <functional>
#include <string>
#include <vector>

#include "core/engine/engine.hpp"
#include "core/engine/whispercpp/ranon.hpp"
#include "core/engine/whispercpp/toolreport.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace lq::engine::whispercpp {

// What the run's output said.
struct ToolRun {
  RanOn ranOn;
  ToolReport err, out;
};

// Starts the tool, hands each line's event to sink (progress against durationMs) and
// waits for it; vadModel: the voice-activity model it was given, if any; started runs
// once the tool has started, before any of its lines. Fails on a start failure, an
// exit status, a cancellation or a failure line; the files it should have written are
// not checked here.
Status RunTool(const Context& ctx, const std::string& tool, const std::vector<std::string>& args,
               std::int64_t durationMs, const std::string& vadModel, const std::function<void(Event)>& sink,
               ToolRun& run, const std::function<void()>& started = {});

}  // namespace lq::engine::whispercpp

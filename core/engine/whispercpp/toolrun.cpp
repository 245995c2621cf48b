#include "core/engine/whispercpp/toolrun.hpp"

#include <thread>

#include "core/engine/whispercpp/whispercpp.hpp"
#include "platform/process.hpp"

namespace lq::engine::whispercpp {

Status RunTool(const Context& ctx, const std::string& tool, const std::vector<std::string>& args,
               std::int64_t durationMs, const std::string& vadModel, const std::function<void(Event)>& sink,
               ToolRun& run, const std::function<void()>& started) {
  auto child = Child::start(ctx, tool, args, ChildOutput::Separate);
  if (!child) {
    const Error& e = child.error();
    return fail(Error::wrap("whisper start failed: " + e.message(), e));
  }
  if (started) started();
  {
    std::jthread errReader([&] { pipeLines(child->stderrFd(), sink, durationMs, &run.ranOn, &run.err); });
    pipeLines(child->stdoutFd(), sink, durationMs, nullptr, &run.out);
  }
  if (auto st = child->wait(); !st) {
    const Error& e = st.error();
    Error failed = Error::wrap("whisper failed: " + e.message(), e);
    // A tool that aborted on a model it could not load: the model, not the tool.
    if (!e.canceled() && run.err.problem() != Problem::None) failed = failed.withProblem(run.err.problem());
    // Said as a missing one is, since the tool's own lines name neither cause nor file.
    if (!e.canceled() && run.err.problem() == Problem::ToolMissing)
      failed = Error("the voice-activity model for skipping silence could not be loaded: " + vadModel + " (whisper: " +
                     e.message() + ")")
                   .withProblem(Problem::ToolMissing);
    return fail(std::move(failed));
  }
  for (const ToolReport* r : {&run.err, &run.out})
    if (!r->failure().empty()) return fail(Error("whisper failed: " + r->failure()).withProblem(r->problem()));
  return {};
}

}  // namespace lq::engine::whispercpp

#pragma once
// The two commands, on the program's own engine, tools and model folder. ctx is
// cancelled by the first Ctrl+C. Each returns the exit status.
#include "app/cli/args.hpp"
#include "app/cli/report.hpp"
#include "core/engine/engine.hpp"
#include "core/tools/resolver.hpp"
#include "platform/context.hpp"

namespace lq::cli {

inline constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitCanceled = 130;

int transcribe(const Context& ctx, const engine::Engine& engine, const tools::Resolver& tools,
               const TranscribeArgs& args, const Streams& io);

int models(const Context& ctx, const tools::Resolver& tools, const ModelsArgs& args, const Streams& io);

}  // namespace lq::cli

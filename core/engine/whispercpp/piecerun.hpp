#pragma once
// Recognising one recording as pieces side by side, each piece a tool process of
// its own with its share of the threads, and the pieces' transcripts as one.
#include <cstdint>
#include <string>
#include <vector>

#include "core/engine/capacity.hpp"
#include "core/engine/engine.hpp"
#include "platform/chan.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace lq::engine::whispercpp {

// A piece is at least this long: shorter ones would spend more of their time loading
// the model than a single run spends in all.
inline constexpr std::int64_t kMinPieceMs = 120'000;

struct PiecePlan {
  std::vector<std::int64_t> cuts;  // inside the recording, in order; none: one run
  capacity::Plan plan;             // plan.processes == cuts.size() + 1 with cuts
  // The memory the job's processes are expected to take, held for the job's life.
  capacity::Reservation memory;
};

// How to split the WAV for a job with `threads` in all: as many pieces as the threads
// and the model's memory beside what is free allow, cut only at silences. No cuts
// (one run) whenever the recording cannot be read as the conversion's WAV.
PiecePlan PlanPieces(const std::string& wav, const std::string& modelName, const std::string& modelPath, int threads,
                     std::int64_t minPieceMs = kMinPieceMs);

struct PieceRun {
  std::string tool, model, wav, vadModel;
  std::string dir;        // the job's own folder: the pieces' files go there
  std::string tmpBase;    // where the stitched transcript goes, as a single run's would
  std::string finalBase;  // what failure messages name
  std::int64_t durationMs = 0;
  Job job;
  std::vector<std::int64_t> cuts;
  capacity::Plan plan;
};

// Runs every piece at once and writes tmpBase's files (.txt, .json, with timestamps
// .srt and .vtt) as one run of the tool would. Live events come in the recording's
// order and times; one piece failing stops the others and fails the whole. Returns
// what ran the recognition ("CPU, 15 threads in 4 parts side by side"), empty when
// the tool did not say.
lq::Result<std::string> RunPieces(const Context& ctx, const PieceRun& r, Chan<Event>& events);

}  // namespace lq::engine::whispercpp

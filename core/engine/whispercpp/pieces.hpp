#pragma once
// A long recording recognised in pieces side by side: where to cut (only inside
// silences, so no word is split), the pieces' WAV files, and one transcript stitched
// from theirs with every time offset by its piece's start. The tool runs with no text
// context (-mc 0), so a piece cut at a silence loses nothing one run would keep.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace lq::engine::whispercpp {

// The 16 kHz mono 16-bit WAV the conversion writes: where its samples lie.
struct Wav {
  int rate = 0;
  std::uint64_t dataOffset = 0;  // bytes from the file's start
  std::uint64_t samples = 0;
  std::int64_t durationMs() const { return rate > 0 ? static_cast<std::int64_t>(samples * 1000 / rate) : 0; }
};
lq::Result<Wav> ReadWavHeader(const std::string& path);

struct Span {
  std::int64_t startMs = 0, endMs = 0;
  bool operator==(const Span&) const = default;
};

// Stretches of at least minMs that are quiet beside the recording's own speech level
// (10 ms frames, well below the level most loud frames reach); in order.
std::vector<Span> FindSilences(const std::vector<std::int16_t>& samples, int rate, std::int64_t minMs = 500);
lq::Result<std::vector<Span>> FindSilences(const std::string& wavPath, const Wav& wav, std::int64_t minMs = 500);

// Where to cut a recording of durationMs into up to `pieces` parts of at least
// minPieceMs: each cut in the middle of the silence nearest to an even share, whole
// milliseconds. Fewer cuts (none at all) when the silences do not allow them.
std::vector<std::int64_t> PlanCuts(std::int64_t durationMs, const std::vector<Span>& silences, int pieces,
                                   std::int64_t minPieceMs);

// Writes samples [fromMs, toMs) of the WAV as a WAV file of its own.
Status WriteWavPiece(const std::string& wavPath, const Wav& wav, std::int64_t fromMs, std::int64_t toMs,
                     const std::string& outPath);

// One full JSON transcript of the tool (-ojf) from the pieces' ones, in order, each
// with its start in the recording: segment and token times offset, the first piece's
// other fields kept.
struct PieceJson {
  std::string text;
  std::int64_t offsetMs = 0;
};
lq::Result<std::string> StitchJson(const std::vector<PieceJson>& pieces);

}  // namespace lq::engine::whispercpp

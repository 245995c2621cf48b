#pragma once
// Where the speech the tool kept lies in the original audio. With --vad the tool
// recognises the speech alone, joined with short gaps, and maps segment times back
// to the original file, but (1.9.1) not token times; this maps those the same way.
#include <cstdint>
#include <string_view>
#include <vector>

namespace lq::engine::whispercpp {

class VadTimes {
 public:
  struct Span {
    std::int64_t origStartMs, origEndMs, keptStartMs, keptEndMs;
  };
  // One line of the tool's log; lines describing a kept speech span are recorded.
  void feed(std::string_view line);
  // The speech spans, in the original file's times, in order.
  const std::vector<Span>& spans() const { return spans_; }
  // A time in the kept audio as a time in the original audio; unchanged without spans.
  std::int64_t toOriginal(std::int64_t keptMs) const;

 private:
  std::vector<Span> spans_;
};

}  // namespace lq::engine::whispercpp

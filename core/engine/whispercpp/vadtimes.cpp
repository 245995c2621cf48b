#include "core/engine/whispercpp/vadtimes.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace lq::engine::whispercpp {

namespace {

const RE2 kSpan(
    R"(^whisper_vad: vad_segment_info: orig_start: ([0-9.]+), orig_end: ([0-9.]+), vad_start: ([0-9.]+), vad_end: ([0-9.]+)$)");
// The silence the tool puts between kept spans (whisper_vad: 0.1 s).
constexpr std::int64_t kGapMs = 100;

std::int64_t ms(const std::string& seconds) { return std::llround(std::stod(seconds) * 1000); }

struct Point {
  std::int64_t kept, orig;
};

}  // namespace

void VadTimes::feed(std::string_view line) {
  std::string a, b, c, d;
  if (RE2::FullMatch(re2::StringPiece(line.data(), line.size()), kSpan, &a, &b, &c, &d))
    spans_.push_back(Span{ms(a), ms(b), ms(c), ms(d)});
}

std::int64_t VadTimes::toOriginal(std::int64_t t) const {
  if (spans_.empty()) return t;
  // The tool's own table: each span's start and end, and the end of the span again
  // where the gap before the next span begins; straight lines in between.
  std::vector<Point> pts;
  for (std::size_t i = 0; i < spans_.size(); ++i) {
    pts.push_back({spans_[i].keptStartMs, spans_[i].origStartMs});
    pts.push_back({spans_[i].keptEndMs, spans_[i].origEndMs});
    if (i + 1 < spans_.size()) pts.push_back({spans_[i + 1].keptStartMs - kGapMs, spans_[i].origEndMs});
  }
  std::ranges::stable_sort(pts, {}, &Point::kept);
  if (t <= pts.front().kept) return pts.front().orig;
  if (t >= pts.back().kept) return pts.back().orig;
  auto hi = std::ranges::lower_bound(pts, t, {}, &Point::kept);
  if (hi->kept == t) return hi->orig;
  auto lo = hi - 1;
  if (hi->kept == lo->kept) return lo->orig;
  return lo->orig + (t - lo->kept) * (hi->orig - lo->orig) / (hi->kept - lo->kept);
}

}  // namespace lq::engine::whispercpp

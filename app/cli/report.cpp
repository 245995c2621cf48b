/*
 * Keeps one record per running file, keyed by id, and turns each call about that file into output
 * in the chosen style. started() makes the record, progress() updates it, and done(), failed() and
 * canceled() take the name from it and drop it before they print. With bars, the cursor rests
 * below the block and drawn_ counts the lines above it, so line() erases the block before it
 * writes and draw() puts the bars back afterwards. Progress for an id without a record is ignored.
 */
#include "app/cli/report.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/cli/problems.hpp"
#include "platform/utf8.hpp"

namespace lq::cli {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

std::string clean(const std::string& s) { return utf8::sanitize(s); }

// The recognition's share of the progress scale starts here; the steps before it are
// quick and say nothing of how long the rest takes.
constexpr double kRecognitionFrom = 0.15;

// The cast drops the fraction, so 0.999 shows as 99% and is not rounded up to 100%.
std::string percent(double p) { return std::to_string(static_cast<int>(std::clamp(p, 0.0, 1.0) * 100)) + "%"; }

// The file's name as typed, cut from the left to fit.
std::string fit(const std::string& s, std::size_t width) {
  if (s.size() <= width) return s + std::string(width - s.size(), ' ');
  // The ellipsis takes one of the places, so width must be at least 1. With a width of 8,
  // "interview.mp3" becomes "…iew.mp3", which keeps the extension in view.
  return "…" + s.substr(s.size() - (width - 1));
}

}  // namespace

Report::~Report() { std::fflush(io_.out); }

std::string Report::clock(std::int64_t s) {
  char buf[32];
  // 3599 s still gives 59:59; 3725 s gives 1:02:05.
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  return buf;
}

std::int64_t Report::timeLeft(double p0, double p, Clock::duration since) {
  const double gone = p - p0;
  const double secs = std::chrono::duration<double>(since).count();
  // A negative p0 means the recognition has not begun. The two minimums keep the division below
  // away from zero and from a base so small that the estimate would jump about.
  if (p0 < 0 || gone < 0.02 || secs < 1) return -1;
  const double end = 0.95;  // the recognition ends here; the rest is writing files
  // From 0.15 to 0.35 in 40 s is 200 s for the whole scale; 0.60 is left before 0.95, so about 120
  // s remain. Past 0.95 the max holds the answer at 0.
  return static_cast<std::int64_t>(std::llround(secs / gone * std::max(0.0, end - p)));
}

void Report::line(std::FILE* f, const std::string& text) {
  erase();
  // Both streams may show on the same terminal. Unless the erase sequence is flushed first, it
  // could arrive after the error text and wipe it.
  if (f == io_.err) std::fflush(io_.out);
  std::fputs(text.c_str(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

// Needs no erase(): draw() puts up bars in Style::Bars alone, so none are on screen here. The
// flush lets a reader on a pipe see each event as it happens.
void Report::json(const std::string& text) {
  std::fputs(text.c_str(), io_.out);
  std::fputc('\n', io_.out);
  std::fflush(io_.out);
}

void Report::erase() {
  // Terminals take a cursor-up count of 0 as 1, so without this return a line meant to stay would
  // be wiped.
  if (drawn_ == 0) return;
  std::fprintf(io_.out, "\x1b[%dA\x1b[J", drawn_);
  drawn_ = 0;
}

std::string Report::bar(const Running& r) const {
  const int cols = std::max(io_.columns, 40);
  std::string left = "  —";
  if (r.recognitionFrom >= 0) {
    const auto s = timeLeft(r.recognitionFrom, r.progress, Clock::now() - r.recognitionStart);
    if (s >= 0) left = " " + clock(s) + " left";
  }
  // The percentage is padded to four characters, so the columns after it do not shift between 5%
  // and 100%.
  const std::string tail = " " + std::string(4 - std::min<std::size_t>(4, percent(r.progress).size()), ' ') +
                           percent(r.progress) + "  " + fit(r.stage, 16) + left;
  const int nameWidth = std::clamp(cols / 4, 8, 30);
  // The 4 is the space and two brackets plus one spare column. At 80 columns, with a short stage
  // and no estimate yet, the name takes 20, the tail 28 bytes and the bar the remaining 28.
  const int barWidth = std::max(10, cols - nameWidth - static_cast<int>(tail.size()) - 4);
  const int filled = static_cast<int>(std::clamp(r.progress, 0.0, 1.0) * barWidth);
  return fit(r.file, nameWidth) + " [" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "]" + tail;
}

void Report::draw() {
  // Callers need not check the style: outside Style::Bars, or when quiet, this does nothing and
  // drawn_ stays 0.
  if (style_ != Style::Bars || quiet_) return;
  erase();
  lastDraw_ = Clock::now();
  // The map is sorted by id, so the bars keep their order from one redraw to the next.
  for (const auto& [id, r] : running_) {
    std::fputs(("\x1b[2K" + bar(r) + "\n").c_str(), io_.out);
    ++drawn_;
  }
  std::fflush(io_.out);
}

void Report::started(int id, const std::string& file) {
  Running& r = running_[id];
  r.file = file;
  r.stage = "starting";
  r.start = Clock::now();
  if (style_ == Style::Json) {
    if (!quiet_) json(json::object({{"event", "started"}, {"file", clean(file)}}).dump());
  } else if (style_ == Style::Lines) {
    if (!quiet_) line(io_.out, file + ": started");
  } else {
    draw();
  }
}

void Report::progress(int id, const engine::Event& e) {
  auto it = running_.find(id);
  if (it == running_.end()) return;
  Running& r = it->second;
  const bool newStage = e.Stage != r.stage;
  r.stage = e.Stage;
  // An event may report less than an earlier one; the maximum keeps the bar from moving back. The
  // JSON event below passes on the reported value as it is.
  r.progress = std::max(r.progress, e.Progress);
  // The first event past the threshold fixes the base for timeLeft(). Its own progress is stored,
  // not 0.15, because the clock starts at this event too.
  if (r.recognitionFrom < 0 && e.Progress > kRecognitionFrom) {
    r.recognitionFrom = e.Progress;
    r.recognitionStart = Clock::now();
  }
  if (quiet_) return;
  switch (style_) {
    case Style::Json:
      json(json::object({{"event", "progress"},
                         {"file", clean(r.file)},
                         {"stage", e.Stage},
                         {"progress", e.Progress},
                         {"message", clean(e.Message)}})
               .dump());
      break;
    case Style::Lines: {
      const int tenth = static_cast<int>(r.progress * 10);
      // A line appears when the stage changes or a new tenth is reached: going from 0.31 to 0.37
      // within one stage prints nothing, 0.40 does.
      if (newStage || tenth > r.shownTenth) {
        r.shownTenth = tenth;
        line(io_.out, r.file + ": " + r.stage + " " + percent(r.progress));
      }
      break;
    }
    case Style::Bars:
      draw();
      break;
  }
}

void Report::done(int id, const engine::Result& res, const std::vector<std::string>& exports) {
  // Copied before finish() erases the record that holds it; an id without a record gives an empty
  // name.
  const std::string file = running_.count(id) ? running_[id].file : "";
  finish(id);
  // Quiet is not asked about here: it silences the JSON started and progress events, but the
  // outcomes still go out.
  if (style_ == Style::Json) {
    std::vector<std::string> cleaned;
    for (const auto& p : exports) cleaned.push_back(clean(p));
    json(json::object({{"event", "result"},
                       {"file", clean(file)},
                       {"textPath", res.TextPath},
                       {"jsonPath", res.JsonPath},
                       {"srtPath", res.SrtPath},
                       {"vttPath", res.VttPath},
                       {"exports", cleaned},
                       {"durationMs", res.DurationMs},
                       {"ranOn", clean(res.RanOn)},
                       {"text", clean(res.Text)}})
             .dump());
  } else if (!quiet_) {
    std::string also;
    // An export that is the transcript itself is already named in the line, so it is not listed
    // twice.
    for (const auto& p : exports)
      if (p != res.TextPath) also += ", " + p;
    line(io_.out, file + ": done: " + res.TextPath + also);
  }
  draw();
}

void Report::failed(int id, const Error& e) {
  const std::string file = running_.count(id) ? running_[id].file : "";
  finish(id);
  const std::string said = sentence(e);
  if (style_ == Style::Json)
    json(json::object({{"event", "error"},
                       {"file", clean(file)},
                       {"problem", problemName(e.problem())},
                       {"error", said},
                       {"message", clean(e.message())}})
             .dump());
  // Printed in every style and even when quiet, so a failure is not lost when standard output is
  // silent or goes to a program.
  line(io_.err, "lumenquill: " + clean(file) + ": " + said);
  draw();
}

void Report::canceled(int id) {
  const std::string file = running_.count(id) ? running_[id].file : "";
  finish(id);
  if (style_ == Style::Json)
    json(json::object({{"event", "canceled"}, {"file", clean(file)}}).dump());
  else if (!quiet_)
    line(io_.out, file + ": cancelled");
  draw();
}

// Clears the bars together with the record, so that the caller can print its lasting line and then
// have draw() show the files still running.
void Report::finish(int id) {
  erase();
  running_.erase(id);
}

void Report::tick() {
  // Each draw() resets lastDraw_, so frequent ticks redraw only after a full second without one.
  if (Clock::now() - lastDraw_ >= std::chrono::seconds(1)) draw();
}

void Report::summary(const Counts& c, Clock::duration took, int status) {
  erase();
  const double secs = std::chrono::duration<double>(took).count();
  if (style_ == Style::Json) {
    json(json::object({{"event", "summary"},
                       {"done", c.done},
                       {"failed", c.failed},
                       {"canceled", c.canceled},
                       {"notStarted", c.notStarted},
                       {"seconds", std::round(secs * 10) / 10},
                       {"status", status}})
             .dump());
    return;
  }
  // The JSON summary has already returned above, so quiet drops the plain one alone.
  if (quiet_) return;
  const int files = c.done + c.failed + c.canceled + c.notStarted;
  std::string s = std::to_string(files) + (files == 1 ? " file: " : " files: ") + std::to_string(c.done) + " done";
  // Zero counts are left out, except for "done": one done and two failed reads "3 files: 1 done, 2
  // failed in 12.3 s".
  if (c.failed) s += ", " + std::to_string(c.failed) + " failed";
  if (c.canceled) s += ", " + std::to_string(c.canceled) + " cancelled";
  if (c.notStarted) s += ", " + std::to_string(c.notStarted) + " not started";
  char t[32];
  std::snprintf(t, sizeof t, " in %.1f s", secs);
  line(io_.out, s + t);
}

}  // namespace lq::cli

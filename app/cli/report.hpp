#pragma once
// What the user sees of a run: on a terminal one bar per running file redrawn in place,
// on a pipe plain lines, with --json one JSON line per event and outcome. Failures also
// go to standard error as one sentence each. Called from one thread only.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/engine/engine.hpp"

namespace lq::cli {

struct Streams {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool terminal = false;  // out is a terminal: bars instead of lines
  int columns = 80;
};

enum class Style { Bars, Lines, Json };

struct Counts {
  int done = 0, failed = 0, canceled = 0, notStarted = 0;
};

class Report {
 public:
  Report(Streams io, Style style, bool quiet) : io_(io), style_(style), quiet_(quiet) {}
  ~Report();

  void started(int id, const std::string& file);
  void progress(int id, const engine::Event& e);
  // exports: the --format files, in the order asked.
  void done(int id, const engine::Result& r, const std::vector<std::string>& exports = {});
  void failed(int id, const Error& e);
  void canceled(int id);
  // Redraws the bars, so time left moves even without news.
  void tick();
  void summary(const Counts& c, std::chrono::steady_clock::duration took, int status);

  // "m:ss" or "h:mm:ss"; for tests.
  static std::string clock(std::int64_t seconds);
  // Seconds left at progress p, from how fast the recognition has gone since it began
  // at progress p0 after `since`; -1 while there is too little to go on.
  static std::int64_t timeLeft(double p0, double p, std::chrono::steady_clock::duration since);

 private:
  struct Running {
    std::string file;
    std::string stage;
    double progress = 0;
    int shownTenth = -1;  // Lines: the last tenth printed
    std::chrono::steady_clock::time_point start, recognitionStart;
    double recognitionFrom = -1;
  };
  void line(std::FILE* f, const std::string& text);  // a line that stays
  void json(const std::string& text);
  void draw();
  void erase();
  std::string bar(const Running& r) const;
  void finish(int id);

  Streams io_;
  Style style_;
  bool quiet_;
  std::map<int, Running> running_;
  int drawn_ = 0;  // bar lines on screen below the last line that stays
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace lq::cli

#pragma once
// The user's side of the real-window tests: reads the page through the shell's test
// seam, clicks and types with real X events where things are on the screen.
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/gtk_shell/test_seam.hpp"
#include "platform/process.hpp"
#include "platform/shell/window.hpp"

namespace lq {

inline const std::string kArtifacts = LQ_ARTIFACT_DIR;
inline const std::string kBuild = LQ_BUILD_DIR;

// A tool's output; throws when it fails.
inline std::string run(const std::string& program, const std::vector<std::string>& args) {
  RunResult r = runCombined(Context::background(), program, args);
  if (!r.status) throw std::runtime_error(program + ": " + r.status.error().message() + "\n" + r.output);
  return r.output;
}

// The user's side: reads the page, clicks where things are on the screen.
struct Driver {
  using json = nlohmann::json;
  shell::Window* w = nullptr;

  json eval(const std::string& js) {
    auto r = shell::test_seam::Evaluate(*w, js);
    if (!r) throw std::runtime_error("evaluate: " + r.error().message());
    return json::parse(*r);
  }
  // Polls until check holds; the last value otherwise.
  json until(const std::string& js, const std::function<bool(const json&)>& check, std::chrono::milliseconds limit,
             const std::string& what) {
    auto end = std::chrono::steady_clock::now() + limit;
    json v;
    for (;;) {
      v = eval(js);
      if (check(v)) return v;
      if (std::chrono::steady_clock::now() > end) throw std::runtime_error(what + ": last value " + v.dump());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // A real pointer click on the middle of the element the selector finds.
  void click(const std::string& selector) {
    json r = eval("(() => { const r = document.querySelector(" + json(selector).dump() +
                  ").getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()");
    std::string geo = run("xdotool", {"search", "--onlyvisible", "--name", "^Lumenquill$", "getwindowgeometry"});
    int wx = 0, wy = 0;
    if (auto at = geo.find("Position: "); at != std::string::npos) std::sscanf(geo.c_str() + at, "Position: %d,%d", &wx, &wy);
    run("xdotool", {"mousemove", std::to_string(wx + r[0].get<int>()), std::to_string(wy + r[1].get<int>()), "click", "1"});
  }
  // Real key presses to the focused window: text typed, or a key such as "ctrl+s".
  void type(const std::string& text) { run("xdotool", {"type", "--delay", "30", text}); }
  void key(const std::string& combo) { run("xdotool", {"key", combo}); }
  void shot(const std::string& name) { run("import", {"-window", "root", kArtifacts + "/" + name + ".png"}); }
};

}  // namespace lq

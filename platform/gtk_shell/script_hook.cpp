// Developer builds only: whole-program test scripts ask the page questions through a
// folder, since they drive the real program from outside it. A script names the folder
// in LUMENQUILL_TEST_SCRIPTS and puts a script there as "ask-<id>.js" (whole, by a
// rename); its value comes back as JSON in "answer-<id>.json", or {"error": "..."} when
// it could not run. The program that ships is built without this file.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/fs.hpp"
#include "platform/gtk_shell/shell_window.hpp"

namespace lq::shell {

void ShellWindow::serveTestScripts() {
  const std::string dir = sys::env("LUMENQUILL_TEST_SCRIPTS");
  if (dir.empty()) return;
  // The window is never freed (RunShell keeps it), so the thread may outlive run().
  std::thread([this, dir] {
    namespace stdfs = std::filesystem;
    while (!closed_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::error_code ec;
      for (const auto& entry : stdfs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 8 || !name.starts_with("ask-") || !name.ends_with(".js")) continue;
        const std::string id = name.substr(4, name.size() - 7);
        std::stringstream script;
        script << std::ifstream(entry.path()).rdbuf();
        stdfs::remove(entry.path(), ec);
        auto value = evaluateAndWait(script.str());
        const std::string answer = dir + "/answer-" + id + ".json";
        std::ofstream(answer + ".part", std::ios::trunc)
            << (value ? *value : nlohmann::json{{"error", value.error().message()}}.dump()) << '\n';
        stdfs::rename(answer + ".part", answer, ec);
      }
    }
  }).detach();
}

}  // namespace lq::shell

// Correcting a transcript in the real window: a real click opens a segment's text, real
// keys type and keep the correction while the player plays on, Ctrl+S writes it into the
// run's own files, and the program started again shows it. Each start of the program
// runs in a process of its own, as a user's would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/backend/app.hpp"
#include "app/backend/bindings.hpp"
#include "core/engine/whispercpp/whispercpp.hpp"
#include "core/media/ffmpeg.hpp"
#include "core/tools/resolver.hpp"
#include "platform/fs.hpp"
#include "platform/shell/page.hpp"
#include "platform/shell/shell.hpp"
#include "tests/common.hpp"
#include "tests/window/driver.hpp"

namespace lq {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Stands in for whisper: takes the output base name from the argument after -of, prints three
// timed lines and writes the txt, srt, vtt and json files under that name. seg opens a segment
// whose token list stays open, tok appends tokens with a leading comma, and the printf after them
// closes both.
const char* const kWhisper = R"(#!/bin/bash
while [ $# -gt 0 ]; do [ "$1" = -of ] && base=$2; shift; done
echo "[00:00:00.000 --> 00:00:01.480]   Hello world."
echo "[00:00:01.500 --> 00:00:02.980]   Thank you."
echo "[00:00:03.000 --> 00:00:06.000]   One two three."
printf ' Hello world.\n Thank you.\n One two three.\n' > "$base.txt"
printf '3\n00:00:03,000 --> 00:00:06,000\n One two three.\n\n' | tee "$base.srt" > "$base.vtt"
tok() { printf ',{"text":"%s","offsets":{"from":%s,"to":%s}}' "$@"; }
seg() { printf '{"offsets":{"from":%s,"to":%s},"text":"%s","tokens":[{"text":"[_BEG_]","offsets":{"from":%s,"to":%s}}' "$1" "$2" "$3" "$1" "$1"; }
{ printf '{"transcription":['
  seg 0 1480 ' Hello world.'; tok ' Hello' 0 700; tok ' world.' 700 1480; printf ']},'
  seg 1500 2980 ' Thank you.'; tok ' Thank' 1500 2200; tok ' you.' 2200 2980; printf ']},'
  seg 3000 6000 ' One two three.'; tok ' One' 3000 3800; tok ' two' 3800 4600; tok ' three.' 4600 6000; printf ']}'
  printf ']}'; } > "$base.json"
)";

// A fixture tool run from the test's own process. Not through the program's child
// launcher: its thread would not cross into the forked program.
void fixture(const std::vector<std::string>& argv) {
  std::string cmd;
  for (const auto& a : argv) {
    // Quotes the argument for the shell. A quote inside it closes the string, is escaped and opens
    // it again, so it's becomes 'it'\''s'.
    std::string q = "'";
    for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    cmd += q + "' ";
  }
  cmd += ">/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Throws the failure a check found, for the child to report.
void check(bool ok, const std::string& what) {
  // Thrown rather than asserted, because a gtest failure recorded in the child process wouldn't
  // reach the parent's results.
  if (!ok) throw std::runtime_error(what);
}

// One start of the program in a child process, driven by body; the failure, or "".
std::string startProgram(const std::string& dir, const std::function<void(Driver&)>& body) {
  // The report file carries the result out of the child. One left by an earlier start is removed
  // first, or a child that died early would seem to have that result.
  const std::string report = dir + "/failure";
  ::unlink(report.c_str());
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    // Written by the driver thread and read here only after join(), so it needs no lock.
    std::string failure;
    try {
      tools::Resolver resolver;
      media::FFmpeg ff = media::NewFFmpeg(resolver);
      engine::whispercpp::WhisperCpp engine = engine::whispercpp::NewWhisperCpp(resolver, ff);
      auto app = backend::NewApp(engine, resolver, ff);
      // Hands the window from the startup callback to the driver thread, which blocks on it until
      // then.
      std::promise<shell::Window*> opened;
      Driver d;
      std::thread driver([&] {
        d.w = opened.get_future().get();
        try {
          d.until("!!document.querySelector('header')", [](const json& v) { return v == true; }, 20s, "page loaded");
          body(d);
        } catch (const std::exception& e) {
          failure = e.what();
          // Extra detail for the report; if the page can't be read any more, the first failure is
          // still kept.
          try {
            failure += "\n" + d.eval("(document.querySelector('details')?.setAttribute('open', ''), "
                                      "document.querySelector('main')?.innerText ?? '')").get<std::string>();
            d.shot("editor-failed");
          } catch (...) {
          }
        }
        d.w->Quit();
      });
      shell::ShellOptions opts;
      opts.applicationId = "io.github.lumenquill.Lumenquill";
      opts.title = "Lumenquill";
      const char* width = std::getenv("LQ_TEST_WIDTH");
      opts.width = width ? std::atoi(width) : 1100;
      opts.height = 750;
      opts.page = shell::appPage();
      opts.bindings = backend::Bindings(*app);
      opts.onStartup = [&](const Context& ctx, shell::Window& w) {
        // Startup comes before the promise is set, so the driver can't act on a backend that
        // hasn't started.
        app->Startup(ctx, w);
        opened.set_value(&w);
      };
      opts.mediaFile = [&](std::string_view h) { return app->MediaFile(h); };
      opts.onDrop = [&](const std::vector<std::string>& paths) { app->OfferFiles(paths); };
      auto status = shell::RunShell(std::move(opts));
      driver.join();
      app->Shutdown(5s);
      // The driver's failure comes first; the shell's status is reported when the driver had none.
      if (!status && failure.empty()) failure = status.error().message();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    (void)fs::writeFile(report, failure.empty() ? "ok" : failure);
    // Leaves without running the exit handlers and static destructors copied from the test
    // process.
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  auto said = fs::readFile(report);
  // No file means the child died before writing it; the number is the raw waitpid status, not an
  // exit code.
  if (!said) return "the program's process ended without a word (status " + std::to_string(st) + ")";
  return *said == "ok" ? "" : *said;
}

// Source of a page function, to be wrapped in brackets and called with a row index. It gives null
// while the row is missing, so until() goes on polling instead of failing.
const std::string kRowText = "(i) => document.querySelectorAll('[data-transcript] [role=listitem]')[i]?.lastChild.textContent.trim() ?? null";

TEST(EditorWindow, ACorrectionIsSavedIntoTheRunsFilesAndShownAfterARestart) {
  const char* width = std::getenv("LQ_TEST_WIDTH");
  const bool dark = std::string(std::getenv("GTK_THEME") ? std::getenv("GTK_THEME") : "").ends_with(":dark");
  // Goes into the picture names, so runs at other widths or themes don't overwrite one another; a
  // width wins over the theme.
  const std::string look = width ? std::string(width) + "px" : dark ? "dark" : "light";
  fs::mkdirAll(kArtifacts, 0755);
  const std::string dir = fs::makeUniqueDir(fs::tempDir(), "lq-editor-").value();
  const std::string ffmpeg = kBuild + "/bin/" LQ_PLATFORM_DIR "/ffmpeg";
  fixture({"espeak-ng", "-w", dir + "/speech.wav", "Hello world. Thank you. One, two, three."});
  const std::string input = dir + "/Talk.mp3";
  // Padded to eight seconds, so the last segment's end at 6 s lies inside the file.
  fixture({ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-i", dir + "/speech.wav", "-af", "apad=whole_dur=8", input});
  fs::mkdirAll(dir + "/models", 0755);
  fixture({kBuild + "/make-test-model", dir + "/models/ggml-base.bin"});
  ASSERT_TRUE(fs::writeFile(dir + "/whisper", kWhisper));
  ::chmod((dir + "/whisper").c_str(), 0755);
  // Set before the forks, so both children inherit them; sharing one configuration folder is what
  // lets the second start find the first one's work.
  setenv("TRANSCRIBER_WHISPER", (dir + "/whisper").c_str(), 1);
  setenv("TRANSCRIBER_MODELS", (dir + "/models").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  const std::string text = dir + "/Talk.transcript.txt";

  std::string first = startProgram(dir, [&](Driver& d) {
    shell::test_seam::DeliverDrop(*d.w, 400, 300, {input});
    d.until("!!document.querySelector('[data-preset=\"fast\"]')", [](const json& v) { return v == true; }, 10s,
            "settings for the dropped file");
    // The trailing 0 gives the evaluation a plain value to return in place of click()'s undefined.
    d.eval("document.querySelector('[data-preset=\"fast\"]').click(), 0");
    d.eval("[...document.querySelectorAll('main button')].find((b) => /^Transcribe/.test(b.textContent)).click(), 0");
    d.until("document.querySelector('[data-player]')?.dataset.player ?? ''", [](const json& v) { return v == "ready"; },
            60s, "player ready on the result");
    check(d.eval("(" + kRowText + ")(1)") == "Thank you.", "the second segment as the run wrote it");

    // Playing from the start, the second segment's text opens under a real click.
    d.click("[data-time=\"0\"]");
    d.until("!document.querySelector('audio').paused", [](const json& v) { return v == true; }, 5s, "playing");
    // click() needs a selector, so the row's text is given an id to aim at.
    d.eval("document.querySelectorAll('[data-transcript] [role=listitem]')[1].lastChild.id = '__edit', 0");
    d.click("#__edit");
    // Real keys go to whatever has the focus, so typing has to wait for the field.
    d.until("document.activeElement?.classList.contains('lq-field') ?? false", [](const json& v) { return v == true; },
            5s, "the field open and focused");
    d.key("ctrl+a");
    d.type("Thanks a lot.");
    d.until("document.querySelector('.lq-field')?.value ?? ''", [](const json& v) { return v == "Thanks a lot."; }, 5s,
            "typed");
    d.shot("editor-open-" + look);
    d.key("Return");
    d.until("(" + kRowText + ")(1)", [](const json& v) { return v == "Thanks a lot."; }, 5s, "the correction kept");
    check(d.eval("!document.querySelector('audio').paused") == true, "editing stopped the player");
    check(d.eval("document.querySelector('[data-save]')?.disabled") == false, "Save shows unsaved changes");

    d.key("ctrl+s");
    d.until("document.querySelector('[data-save]')?.textContent.trim()", [](const json& v) { return v == "Saved"; }, 10s,
            "saved");
    // Read once the button says Saved, as the file may still hold the old text before that.
    const std::string saved = fs::readFile(text).value_or("");
    check(saved == "Hello world.\nThanks a lot.\nOne two three.\n", "the run's text file after Save: " + saved);
    d.shot("editor-saved-" + look);
  });
  // Without a saved correction the second start has nothing to show, so the test stops here.
  ASSERT_EQ(first, "");
  ASSERT_TRUE(fs::readFile(dir + "/Talk.transcript.json").value_or("").find("Thanks a lot.") != std::string::npos);

  // No file is dropped this time: the row has to come from what the first start left on disk.
  std::string second = startProgram(dir, [&](Driver& d) {
    d.until("(" + kRowText + ")(1)", [](const json& v) { return v == "Thanks a lot."; }, 20s,
            "the correction shown after a restart");
    d.shot("editor-restarted-" + look);
  });
  EXPECT_EQ(second, "");
  // Later tests in this process must not inherit paths into the folder removed below.
  unsetenv("TRANSCRIBER_WHISPER");
  unsetenv("TRANSCRIBER_MODELS");
  unsetenv("XDG_CONFIG_HOME");
  fs::removeAll(dir);
}

}  // namespace
}  // namespace lq

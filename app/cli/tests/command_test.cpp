// The installed command as a user runs it: a child process with its own environment,
// its standard output and error in files, its exit status and what it leaves on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "app/backend/leftovers.hpp"
#include "platform/fs.hpp"
#include "tests/common.hpp"

extern char** environ;

using namespace lq;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

struct Ran {
  int status = -1;
  std::string out, err;
  std::vector<json> lines() const {
    std::vector<json> v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) v.push_back(json::parse(l));
    return v;
  }
};

class Command : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::mkdirAll(dir / "models", 0755));
    ASSERT_TRUE(fs::mkdirAll(dir / "tmp", 0700));
    env["TRANSCRIBER_MODELS"] = dir / "models";
    env["TMPDIR"] = dir / "tmp";
  }

  // Starts the command; unset names with nullopt in env.
  pid_t start(const std::vector<std::string>& words, const std::string& program = LQ_CLI) {
    std::map<std::string, std::optional<std::string>> all;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) all[k] = v;
    std::vector<std::string> envs;
    for (const auto& [k, v] : all)
      if (v) envs.push_back(k + "=" + *v);
    std::vector<char*> envp, argv;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {program};
    args.insert(args.end(), words.begin(), words.end());
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }
  Ran finish(pid_t pid) {
    Ran r;
    int ws = 0;
    EXPECT_EQ(waitpid(pid, &ws, 0), pid);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.out = test::readAll(dir / "stdout");
    r.err = test::readAll(dir / "stderr");
    return r;
  }
  Ran run(const std::vector<std::string>& words) { return finish(start(words)); }

  test::TempDir dir;
  std::map<std::string, std::optional<std::string>> env;
};

bool haveRealTools() {
  return fs::exists(std::string(LQ_TOOL_DIR) + "/whisper") && fs::exists(std::string(LQ_TOOL_DIR) + "/ffmpeg") &&
         fs::exists(LQ_TEST_MODEL_TOOL);
}

}  // namespace

TEST_F(Command, ExitStatusesAndWhatEachSays) {
  ASSERT_TRUE(fs::writeFile(dir / "models/ggml-mine.bin", "x"));
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string out;  // a part of standard output
    std::string err;  // a part of standard error
  };
  const Case cases[] = {
      {{"--help"}, 0, "lumenquill transcribe FILE...", ""},
      {{"transcribe", "--help"}, 0, "--max-line-chars N", ""},
      {{}, 2, "", "lumenquill: no command given"},
      {{"transcribe"}, 2, "", "lumenquill: no files given\nTry 'lumenquill --help'."},
      {{"transcribe", "a.mp3", "--jobs", "0"}, 2, "", "--jobs must be"},
      {{"transcribe", "--help"}, 0, "--skip-silence", ""},
      {{"transcribe", "a.mp3", "--format", "srt,rtf"}, 2, "", "unknown format \"rtf\" (one of txt, timed, srt"},
      {{"transcribe", "a.mp3", "--model", "nosuch"}, 2, "", "there is no model called nosuch"},
      {{"transcribe", "a.mp3", "--preset", "fast"}, 1, "", "lumenquill models download base"},
      {{"models", "fetch"}, 2, "", "unknown models command"},
      {{"models", "path"}, 0, dir / "models\n", ""},
      {{"models", "download", "nosuch"}, 2, "", "no model called nosuch"},
      {{"models", "delete", "base"}, 1, "", "base is not installed"},
      {{"models", "delete", "mine"}, 0, "mine deleted", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    Ran r = run(c.words);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "models/ggml-mine.bin"));
}

TEST_F(Command, ModelsListIsTheCatalogueWithPresetsAndWhatIsInstalled) {
  ASSERT_TRUE(fs::writeFile(dir / "models/ggml-base.bin", "x"));
  ASSERT_TRUE(fs::writeFile(dir / "models/ggml-large-v3.bin.part", "xx"));
  ASSERT_TRUE(fs::writeFile(dir / "models/ggml-handmade.bin", "xyz"));
  Ran r = run({"models", "list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, json> byName;
  for (auto& l : r.lines()) byName[l["name"]] = l;
  ASSERT_EQ(byName.size(), 8u) << r.out;
  EXPECT_EQ(byName["base"]["installed"], true);
  EXPECT_EQ(byName["base"]["preset"], "fast");
  EXPECT_EQ(byName["large-v3"]["installed"], false);
  EXPECT_EQ(byName["large-v3"]["partBytes"], 2);
  EXPECT_EQ(byName["large-v3-q5_0"]["preset"], "balanced");
  EXPECT_EQ(byName["handmade"]["catalogue"], false);
  EXPECT_EQ(byName["handmade"]["sizeBytes"], 3);
}

// The window's claim on a ".part" (here this process's) refuses the command's download
// and deletion, with the window's own sentence.
TEST_F(Command, ADownloadSomeoneElseRunsIsRefused) {
  auto claim = backend::claimPart(dir / "models", "ggml-tiny.bin");
  ASSERT_TRUE(claim) << claim.error().message();
  Ran r = run({"models", "download", "tiny"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("another running Lumenquill is downloading ggml-tiny.bin"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "models/ggml-tiny.bin.part"));
}

// The real tools and the generated model that speaks "Hello world. This is a test."
class RealCommand : public Command {
 protected:
  void SetUp() override {
    if (!haveRealTools()) {
      if (!test::EnvGuard::ci()) GTEST_SKIP() << "real tools not installed";
      FAIL() << "real tools missing in " << LQ_TOOL_DIR;
    }
    Command::SetUp();
    ASSERT_EQ(tool(LQ_TEST_MODEL_TOOL, {dir / "models/ggml-base.bin"}), 0);
  }
  int tool(const std::string& path, std::vector<std::string> args) {
    Ran r = finish(start(args, path));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status;
  }
  std::string tone(const std::string& name, int seconds) {
    tool(std::string(LQ_TOOL_DIR) + "/ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                                 "sine=frequency=440:duration=" + std::to_string(seconds), dir / name});
    return dir / name;
  }
  // Waits for a line of standard output that has `part`, while the command runs.
  bool waitForOutput(pid_t pid, const std::string& part) {
    for (auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
      if (test::readAll(dir / "stdout").find(part) != std::string::npos) return true;
      if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  bool noToolRunning() {
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      Ran ps = finish(start({"-f", dir.path()}, "/usr/bin/pgrep"));
      if (ps.out.empty()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

TEST_F(RealCommand, AFolderOfFiveTwoAtATime) {
  ASSERT_TRUE(fs::mkdirAll(dir / "in", 0755));
  ASSERT_TRUE(fs::mkdirAll(dir / "out", 0755));
  std::vector<std::string> words = {"transcribe", "--preset", "fast", "--jobs", "2", "--json",
                                    "--subtitles", "--output-dir", dir / "out"};
  for (int i = 1; i <= 5; ++i) words.push_back(tone("in/talk " + std::to_string(i) + ".mp3", 4));
  Ran r = run(words);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  int running = 0, most = 0, results = 0;
  for (const auto& l : r.lines()) {
    if (l["event"] == "started") most = std::max(most, ++running);
    if (l["event"] == "result" || l["event"] == "error") --running;
    if (l["event"] != "result") continue;
    ++results;
    EXPECT_NE(l["text"].get<std::string>().find("Hello world."), std::string::npos) << l.dump();
    EXPECT_TRUE(fs::exists(l["textPath"].get<std::string>()));
    EXPECT_TRUE(fs::exists(l["srtPath"].get<std::string>()));
    EXPECT_EQ(path::dir(l["textPath"].get<std::string>()), dir / "out");
  }
  EXPECT_EQ(results, 5);
  EXPECT_EQ(most, 2);
  EXPECT_EQ(r.lines().back(), (json{{"event", "summary"}, {"done", 5}, {"failed", 0}, {"canceled", 0},
                                    {"notStarted", 0}, {"seconds", r.lines().back()["seconds"]}, {"status", 0}}));
  EXPECT_TRUE(test::entriesWithPrefix(dir / "tmp", "lumenquill-").empty());
}

TEST_F(RealCommand, SomeFailedNamesEachOnStandardError) {
  ASSERT_TRUE(fs::writeFile(dir / "notes.mp3", "not a recording"));
  Ran r = run({"transcribe", "--preset", "fast", tone("ok.mp3", 3), dir / "notes.mp3", dir / "gone.mp3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("lumenquill: " + dir / "notes.mp3: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("lumenquill: " + dir / "gone.mp3: "), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("ok.mp3: done: " + dir / "ok.transcript.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("3 files: 1 done, 2 failed in "), std::string::npos) << r.out;
}

// A server or an ssh session has no display and no session bus; neither is needed,
// whether the command is run by its own name or through the program's.
TEST_F(RealCommand, RunsWithoutDisplayOrSessionBus) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
    env[name] = std::nullopt;
  std::vector<std::string> programs = {LQ_CLI};
#ifdef LQ_PROGRAM
  programs.push_back(LQ_PROGRAM);
#endif
  for (const auto& program : programs) {
    SCOPED_TRACE(program);
    std::string input = tone("headless.wav", 3);
    Ran r = finish(start({"transcribe", "--preset=fast", "--quiet", input}, program));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(test::readAll(dir / "headless.transcript.txt").find("Hello world."), std::string::npos);
    ASSERT_EQ(::unlink((dir / "headless.transcript.txt").c_str()), 0);
    ASSERT_EQ(::unlink((dir / "headless.transcript.json").c_str()), 0);
  }
}

// Ctrl+C mid-run: the running file's tools and temporary folder go, the transcript an
// earlier run wrote stays as it was, the files not started stay untouched.
TEST_F(RealCommand, CtrlCCancelsCleanly) {
  std::string input = tone("long.wav", 600);
  ASSERT_TRUE(fs::writeFile(dir / "long.transcript.txt", " an earlier run\n"));
  std::string later = tone("later.mp3", 3);
  pid_t pid = start({"transcribe", "--preset", "fast", "--json", input, later});
  ASSERT_TRUE(waitForOutput(pid, "\"message\":\"Transcribing...\""));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  Ran r = finish(pid);
  EXPECT_EQ(r.status, 130) << r.err;
  auto lines = r.lines();
  EXPECT_EQ(lines.back()["canceled"], 1);
  EXPECT_EQ(lines.back()["notStarted"], 1);
  EXPECT_EQ(test::readAll(dir / "long.transcript.txt"), " an earlier run\n");
  EXPECT_FALSE(fs::exists(dir / "long.transcript-2.txt"));
  EXPECT_FALSE(fs::exists(dir / "later.transcript.txt"));
  EXPECT_TRUE(test::entriesWithPrefix(dir / "tmp", "lumenquill-").empty());
  EXPECT_TRUE(noToolRunning());
}

// A window that starts while the command runs clears the temporary folders no live
// instance owns; the command's own must survive it and its file still be transcribed.
TEST_F(RealCommand, AWindowStartingMeanwhileLeavesTheRunAlone) {
  std::string input = tone("meanwhile.wav", 120);
  pid_t pid = start({"transcribe", "--preset", "fast", "--json", input});
  ASSERT_TRUE(waitForOutput(pid, "\"message\":\"Transcribing...\""));
  backend::removeLeftoverTempFolders(dir / "tmp");  // what the window's start-up does
  Ran r = finish(pid);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(test::readAll(dir / "meanwhile.transcript.txt").find("Hello world."), std::string::npos);
}

// Speech made with espeak-ng around 20 s of silence. The generated recogniser speaks a
// fixed script in the times of the audio it is given; with silence skipped that audio is
// the kept speech alone, so a script segment set inside the second phrase's kept audio
// must come out at that phrase's place in the file.
TEST_F(RealCommand, SkipSilenceKeepsTheFilesTimes) {
  ASSERT_TRUE(fs::exists("/usr/bin/espeak-ng")) << "espeak-ng is needed (scripts/deps.sh)";
  const std::string ffmpeg = std::string(LQ_TOOL_DIR) + "/ffmpeg";
  constexpr int kRate = 16000;
  std::string pcm;
  auto silence = [&](int ms) { pcm.append(static_cast<std::size_t>(ms) * kRate / 1000 * 2, '\0'); };
  auto nowMs = [&] { return static_cast<std::int64_t>(pcm.size() / 2 * 1000 / kRate); };
  std::vector<std::pair<std::int64_t, std::int64_t>> phrases;  // where each sounds, ms
  int i = 0;
  for (const char* words : {"The weekly meeting starts now.", "After the silence, the talk goes on."}) {
    silence(i == 0 ? 1000 : 20000);
    const std::string wav = dir / ("p" + std::to_string(i) + ".wav"), raw = dir / ("p" + std::to_string(i) + ".raw");
    ASSERT_EQ(tool("/usr/bin/espeak-ng", {"-w", wav, words}), 0);
    // Without espeak-ng's own lead-in and tail, the sound starts and ends where placed.
    ASSERT_EQ(tool(ffmpeg, {"-nostdin", "-loglevel", "error", "-i", wav, "-af",
                            "aresample=16000,silenceremove=start_periods=1:start_threshold=-50dB,areverse,"
                            "silenceremove=start_periods=1:start_threshold=-50dB,areverse",
                            "-ac", "1", "-ar", "16000", "-f", "s16le", raw}),
              0);
    const std::int64_t start = nowMs();
    pcm += test::readAll(raw);
    phrases.push_back({start, nowMs()});
    ++i;
  }
  silence(1000);
  ASSERT_TRUE(fs::writeFile(dir / "talk.raw", pcm));
  ASSERT_EQ(tool(ffmpeg, {"-nostdin", "-loglevel", "error", "-f", "s16le", "-ar", "16000", "-ac", "1", "-i",
                          dir / "talk.raw", dir / "talk.wav"}),
            0);
  // Kept audio: the first phrase, a short gap, the second; the middle of the second is
  // well inside it however the model pads the spans. Script times are multiples of 20 ms.
  const auto [a0, a1] = phrases[0];
  const auto [b0, b1] = phrases[1];
  const std::int64_t at = ((a1 - a0) + 200 + (b1 - b0) / 2) / 20 * 20;
  auto secs = [](std::int64_t ms) {
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 10 + 100).substr(1);
  };
  ASSERT_EQ(tool(LQ_TEST_MODEL_TOOL, {dir / "models/ggml-vadscript.bin", "0-0.60:Before it.",
                                      secs(at) + "-" + secs(at + 400) + ":After it."}),
            0);

  Ran r = run({"transcribe", "--model", "vadscript", "--skip-silence", "--subtitles", "--json", dir / "talk.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = test::readAll(dir / "talk.transcript.txt");
  EXPECT_NE(text.find("Before it."), std::string::npos) << text;
  EXPECT_NE(text.find("After it."), std::string::npos) << text;
  // The second cue starts where the second phrase sounds in the file, past the silence.
  const std::string srt = test::readAll(dir / "talk.transcript.srt");
  const auto cue = srt.find("\n2\n");
  ASSERT_NE(cue, std::string::npos) << srt;
  int h = 0, m = 0, s = 0, ms = 0;
  ASSERT_EQ(std::sscanf(srt.c_str() + cue + 3, "%d:%d:%d,%d -->", &h, &m, &s, &ms), 4) << srt;
  const std::int64_t startMs = ((h * 60 + m) * 60 + s) * 1000 + ms;
  EXPECT_GE(startMs, b0 - 300) << srt;
  EXPECT_LE(startMs, b1) << srt;
  EXPECT_NE(srt.find("After it.", cue), std::string::npos) << srt;
}

// Skipping silence needs the voice-activity model beside the tool: without it each file
// fails with one sentence and writes nothing.
TEST_F(RealCommand, SkipSilenceWithoutTheVoiceModelFailsTheFile) {
  ASSERT_TRUE(fs::mkdirAll(dir / "bin", 0755));
  ASSERT_EQ(::symlink((std::string(LQ_TOOL_DIR) + "/whisper").c_str(), (dir / "bin/whisper").c_str()), 0);
  env["TRANSCRIBER_WHISPER"] = dir / "bin/whisper";
  Ran r = run({"transcribe", "--preset", "fast", "--skip-silence", tone("quiet.wav", 2)});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lumenquill: " + dir / "quiet.wav" +
                       ": A program or model file Lumenquill needs is not installed; reinstall Lumenquill. (the "
                       "voice-activity model for skipping silence is not installed: " +
                       dir / "bin/ggml-silero-vad.bin)\n");
  EXPECT_FALSE(fs::exists(dir / "quiet.transcript.txt"));
  EXPECT_TRUE(test::entriesWithPrefix(dir / "tmp", "lumenquill-").empty());
}

// Two formats beside the transcript, one the run writes itself. A file of the user's
// with an export's name stays: the exports take the next free name together.
TEST_F(RealCommand, FormatsAreWrittenBesideTheTranscript) {
  const std::string input = tone("memo.wav", 3);
  ASSERT_TRUE(fs::writeFile(dir / "memo.transcript.csv", "mine\n"));
  Ran r = run({"transcribe", "--preset", "fast", "--json", "--format", "csv,txt,timed", input});
  ASSERT_EQ(r.status, 0) << r.err;
  json result;
  for (const auto& l : r.lines())
    if (l["event"] == "result") result = l;
  ASSERT_EQ(result["exports"], (json{dir / "memo.transcript-2.csv", dir / "memo.transcript.txt",
                                     dir / "memo.transcript-2.timed.txt"}))
      << r.out;
  EXPECT_EQ(test::readAll(dir / "memo.transcript.csv"), "mine\n");
  const std::string csv = test::readAll(dir / "memo.transcript-2.csv");
  const std::string timed = test::readAll(dir / "memo.transcript-2.timed.txt");
  EXPECT_NE(csv.find("Hello world."), std::string::npos) << csv;
  EXPECT_NE(timed.find("Hello world."), std::string::npos) << timed;
  EXPECT_NE(timed, test::readAll(dir / "memo.transcript.txt")) << "the timed text has its times";
  EXPECT_TRUE(test::entriesWithPrefix(dir.path(), ".").empty()) << "no staging file left";
}

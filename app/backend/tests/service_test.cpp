/*
 * Drives the backend's service calls as the page would, with a scripted engine, fake media tools
 * and a shell that records what it is told. Results come back in two ways, and the tests check
 * both: the value or error a call returns, and the events the shell collects, some of which arrive
 * later from other threads and must be waited for. Models are looked up through the environment at
 * the time of each call, so tests redirect the folder after the app has started. The reveal tests
 * likewise replace PATH and read what the started programs wrote down.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <filesystem>
#include <map>

#include "app/backend/app.hpp"
#include "app/backend/test_seam.hpp"
#include "app/backend/tests/support.hpp"
#include "core/media/extensions.hpp"
#include "platform/fs.hpp"

namespace lq::backend::test {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

// fake is built before app, so the tools are in place when Startup runs. app is declared last and
// is destroyed before the objects it was given.
class ServiceTest : public testing::Test {
 protected:
  ServiceTest() : fake(tmp.path()), app(engine, resolver, ffmpeg) { app.Startup(Context::background(), shell); }
  // Runs before any member is destroyed, so background work still finds the tools, the engine and
  // the shell.
  void TearDown() override { test_seam::WaitIdle(app); }

  TempDir tmp;
  FakeTools fake;
  ScriptedEngine engine;
  tools::Resolver resolver;
  media::FFmpeg ffmpeg{resolver};
  MemoryShell shell;
  App app;
};

TEST_F(ServiceTest, ProbeMedia) {
  std::string good = writeMedia(tmp.path(), "a b.mp3");
  auto info = app.ProbeMedia(good);
  ASSERT_TRUE(info.has_value()) << info.error().message();
  // 16 is the size in bytes of the file writeMedia makes, and 10000 the duration in milliseconds
  // that the fake tool reports.
  EXPECT_EQ(*info, (MediaInfo{good, "a b.mp3", 16, 10000}));

  auto missing = app.ProbeMedia(tmp / "missing.mp3");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "stat " + tmp / "missing.mp3" + ": no such file or directory");

  // The size was known, but a failed call delivers nothing of it.
  auto noDuration = app.ProbeMedia(writeMedia(tmp.path(), "noduration.mp3"));
  ASSERT_FALSE(noDuration.has_value());
  EXPECT_THAT(noDuration.error().message(), StartsWith("could not read duration of noduration.mp3:\n"));
  // ProbeMedia answers its caller alone; neither success nor failure raises an event.
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(ServiceTest, ProbeMediaRefusesWhatCannotBeTranscribedAndSaysWhy) {
  struct Case {
    std::string path, message, kind;
  } cases[] = {
      {writeMedia(tmp.path(), "Screen capture nosound.mp4"), "Screen capture nosound.mp4 has no sound track",
       "no_sound"},
      {tmp / "gone.mp3", "stat " + tmp / "gone.mp3" + ": no such file or directory", "unreadable"},
      {writeMedia(tmp.path(), "noduration.mp3"), "could not read duration of noduration.mp3:\nInput #0, garbage\n",
       "damaged"},
  };
  for (const auto& c : cases) {
    auto r = app.ProbeMedia(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), c.message);
    // The kind lets a caller tell the failures apart without reading the message, so both are
    // pinned for each file.
    EXPECT_EQ(problemName(r.error().problem()), c.kind) << c.path;
  }
  auto two = app.ProbeMedia(writeMedia(tmp.path(), "twotracks.mkv"));
  ASSERT_TRUE(two) << two.error().message();
  EXPECT_EQ(two->SoundTracks, 2);
}

TEST_F(ServiceTest, ProbeMediaFilesReportsEachFileOnceAsSoonAsItIsRead) {
  // One file's probe does not answer until the others have all been reported: those
  // read in the same tool run waited for it no longer than a run may take, and none
  // was held back until the batch was done.
  const std::string held = writeMedia(tmp.path(), "heldprobe.mp3");
  std::vector<std::string> paths = {held, tmp / "gone.mp3", writeMedia(tmp.path(), "nosound.mp4")};
  // Together with the three above this makes 43 paths: one held, one missing, one without sound
  // and forty good ones.
  for (int i = 0; i < 40; ++i) paths.push_back(writeMedia(tmp.path(), "f" + std::to_string(i) + ".wav"));
  // With a single probe at a time the held file would block all the others, and the wait below
  // could not succeed.
  if (test_seam::ProbeLimit() < 2) GTEST_SKIP() << "one processor: probes run one at a time";
  auto batch = app.ProbeMediaFiles(paths);
  ASSERT_TRUE(batch) << batch.error().message();
  auto probed = [&](const std::vector<Emitted>& evs) {
    return std::ranges::count_if(evs, [](const Emitted& e) { return e.name == "media:probed"; });
  };
  // 43 paths less the held one: 42 reports must arrive while that probe is still waiting.
  ASSERT_TRUE(shell.waitUntil([&](const auto& evs) { return probed(evs) == static_cast<long>(paths.size()) - 1; }));
  auto evs = shell.eventsWith("batch", *batch);
  EXPECT_TRUE(std::ranges::none_of(evs, [&](const Emitted& e) { return e.payload.value("path", "") == held; }));
  EXPECT_TRUE(std::ranges::none_of(evs, [](const Emitted& e) { return e.name == "media:done"; }));
  // The held probe waits for this file to appear; creating it lets the batch finish.
  ASSERT_TRUE(fs::writeFile(held + ".go", ""));
  ASSERT_TRUE(shell.waitUntil([&](const auto& evs) {
    return std::ranges::any_of(evs, [](const Emitted& e) { return e.name == "media:done"; });
  }));

  evs = shell.eventsWith("batch", *batch);
  // One report for each of the 43 paths and one closing event, which must come last.
  ASSERT_EQ(evs.size(), paths.size() + 1);
  EXPECT_EQ(evs.back().name, "media:done");
  std::map<std::string, json> byPath;
  for (std::size_t i = 0; i + 1 < evs.size(); ++i) {
    EXPECT_EQ(evs[i].name, "media:probed");
    byPath[evs[i].payload.at("path")] = evs[i].payload;
  }
  // There are as many reports as paths, so as many distinct keys means that no path was reported
  // twice and none left out.
  ASSERT_EQ(byPath.size(), paths.size()) << "each file once";
  EXPECT_EQ(byPath[held]["info"]["durationMs"], 10000);
  EXPECT_EQ(byPath[paths[1]].value("kind", ""), "unreadable");
  EXPECT_EQ(byPath[paths[2]], (json{{"batch", *batch},
                                     {"path", paths[2]},
                                     {"name", "nosound.mp4"},
                                     {"error", "nosound.mp4 has no sound track"},
                                     {"kind", "no_sound"}}));
  EXPECT_EQ(byPath[paths[3]]["info"], json(MediaInfo{paths[3], "f0.wav", 16, 10000, 1}));
}

TEST_F(ServiceTest, OpenFilesTellsThePageOnceInOrder) {
  // An empty list raises no event, so the count of one below belongs to the second call alone.
  app.OpenFiles({});
  EXPECT_TRUE(shell.events().empty());
  app.OpenFiles({"/m/b.wav", "/m/a b.mp3", "/m/caf\xC3\x28.ogg"});
  auto events = shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "files:opened");
  EXPECT_TRUE(events[0].serialisable);
  // The name that is not text comes in the form that decodes to its bytes.
  EXPECT_EQ(events[0].payload, (json{{"paths", {"/m/b.wav", "/m/a b.mp3", "/m/caf\uF7C3(.ogg"}}}));
}

TEST_F(ServiceTest, ProbeOfANamedPipeAnswersAtOnce) {
  // Once blocked the tool in its open for good, and with it one of the call threads.
  ASSERT_EQ(::mkfifo((tmp / "x.mp3").c_str(), 0600), 0);
  auto r = app.ProbeMedia(tmp / "x.mp3");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), tmp / "x.mp3" + ": not a media file but a named pipe");
}

// A model's name is what stands between "ggml-" and ".bin", matched with regard to case, so
// "ggml-.bin" gives the empty name and "ggml-d.BIN" nothing. A folder of that form counts too.
// Names sort by byte, "B" (0x42) before "a" (0x61), and a folder without models gives no list
// instead of an empty one.
TEST_F(ServiceTest, ListModels) {
  struct Case {
    const char* what;
    std::vector<std::string> files, dirs;
    std::optional<std::vector<std::string>> want;
  };
  const Case cases[] = {
      {"empty folder", {}, {}, std::nullopt},
      {"partial and other files",
       {"ggml-base.bin", "ggml-tiny.bin", "ggml-small.bin.part", "notes.txt"},
       {},
       std::vector<std::string>{"base", "tiny"}},
      {"only a partial download", {"ggml-tiny.bin.part"}, {}, std::nullopt},
      {"byte order, folders and the empty name",
       {"ggml-a.bin", "ggml-B.bin", "ggml-.bin", "ggml.bin", "xggml-c.bin", "ggml-d.BIN"},
       {"ggml-x.bin"},
       std::vector<std::string>{"", "B", "a", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    EnvGuard g("TRANSCRIBER_MODELS", dir.path());
    for (const auto& f : c.files) ASSERT_TRUE(fs::writeFile(dir / f, "x"));
    for (const auto& d : c.dirs) ASSERT_TRUE(fs::mkdirAll(dir / d, 0755));
    auto got = app.ListModels();
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }

  // A folder that is missing is an error, unlike one that is there but empty.
  EnvGuard g("TRANSCRIBER_MODELS", tmp / "nowhere");
  auto missing = app.ListModels();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "open " + tmp / "nowhere" + ": no such file or directory");
}

TEST_F(ServiceTest, ModelFolderErrorsRejectAndStartNothing) {
  std::string notADir = tmp / "config-file";
  ASSERT_TRUE(fs::writeFile(notADir, "x"));
  EnvGuard m("TRANSCRIBER_MODELS", std::nullopt);
  // With no model folder named, the configuration folder is used; making that a regular file
  // leaves no place for models beneath it.
  EnvGuard x("XDG_CONFIG_HOME", notADir);
  auto cacheDir = resolver.ModelCacheDir();
  if (cacheDir) GTEST_SKIP() << "a models folder in the working directory hides the error";

  auto list = app.ListModels();
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().message(), cacheDir.error().message());
  auto dl = app.DownloadModel("tiny");
  ASSERT_FALSE(dl.has_value());
  EXPECT_EQ(dl.error().message(), cacheDir.error().message());
  // The download was refused before it was counted as running, so there is nothing to cancel or
  // wait for.
  EXPECT_EQ(app.runningDownloads(), 0u);

  // Nothing is installed without a model folder, but the catalogue is still all there.
  auto rows = app.ModelCatalog();
  EXPECT_EQ(rows.size(), 7u);
  for (const auto& r : rows) EXPECT_FALSE(r.Installed) << r.Name;
  test_seam::WaitIdle(app);
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(ServiceTest, ModelCatalogIsTheWholeCatalogueWithInstalledFromTheLocator) {
  ASSERT_TRUE(fs::writeFile(fake.models + "/ggml-base.bin", "x"));
  ASSERT_TRUE(fs::writeFile(fake.models + "/ggml-small.bin.part", "x"));
  const auto& catalog = models::Catalog();
  ASSERT_EQ(catalog.size(), 7u);
  auto rows = app.ModelCatalog();
  ASSERT_EQ(rows.size(), catalog.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].Name, catalog[i].Name);
    EXPECT_EQ(rows[i].SizeBytes, catalog[i].SizeBytes);
    // Only base is written here; tiny is already in the fixture's model folder. The partial file
    // of small does not make it installed.
    EXPECT_EQ(rows[i].Installed, catalog[i].Name == "base" || catalog[i].Name == "tiny") << catalog[i].Name;
  }
}

// A path becomes playable by coming through the dialog, a drop or an opened file. MediaHandle then
// gives a handle for it, and MediaFile turns the handle back into the path.
TEST_F(ServiceTest, MediaHandlesOnlyForFilesTheUserHandedOver) {
  shell.dialog = [](const OpenDialogOptions&) { return std::vector<std::string>{"/m/picked.mp3"}; };
  ASSERT_EQ(app.PickMediaFiles(), std::vector<std::string>{"/m/picked.mp3"});
  app.OfferFiles({"/m/dropped.m4a"});
  app.OpenFiles({"/m/opened.wav"});
  auto table = Bindings(app);
  // Goes through the table of bindings, as a call from the page does. The throw makes a missing
  // binding an error of its own, distinct from a refused path.
  auto handleOf = [&](const std::string& path) {
    for (auto& b : table)
      if (b.name == "MediaHandle") return b.call(json::array({path}));
    throw std::logic_error("no MediaHandle binding");
  };
  for (const char* p : {"/m/picked.mp3", "/m/dropped.m4a", "/m/opened.wav"}) {
    auto h = handleOf(p);
    ASSERT_TRUE(h) << p << ": " << h.error().message();
    EXPECT_EQ(app.MediaFile(h->get<std::string>()), p);
  }
  auto refused = handleOf("/etc/passwd");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "not a file of the list: \"/etc/passwd\"");
  // A path is not accepted in place of a handle, even for a file the user picked; nor is a
  // well-formed handle that was not given out.
  EXPECT_EQ(app.MediaFile("/m/picked.mp3"), std::nullopt);
  EXPECT_EQ(app.MediaFile("00000000-0000-4000-8000-000000000001"), std::nullopt);
}

TEST_F(ServiceTest, QueueNotificationGoesToTheWindow) {
  app.NotifyQueueFinished("2 transcribed, 1 failed");
  app.NotifyQueueFinished("  ");
  app.NotifyQueueFinished("bad \xff byte");
  // Three calls but two notifications: the blank text is dropped, and the invalid byte is replaced
  // so the rest still shows.
  EXPECT_EQ(shell.notifications(), (std::vector<std::string>{"2 transcribed, 1 failed", "bad \uFFFD byte"}));
}

TEST_F(ServiceTest, PickMediaFilesThroughTheShellDialog) {
  std::vector<Result<std::vector<std::string>>> answers = {
      std::vector<std::string>{"/m/one.mp3"}, std::vector<std::string>{}, std::vector<std::string>{"/m/b", "/m/a"},
      std::vector<std::string>{}, fail("dialog broke")};
  std::size_t next = 0;
  // The answers are used up in call order, and at() throws if the dialog is opened more often than
  // planned.
  shell.dialog = [&](const OpenDialogOptions&) { return answers.at(next++); };

  EXPECT_EQ(app.PickMediaFile(), "/m/one.mp3");
  // An empty selection means the user cancelled: the single-file call turns it into an empty
  // string, the other into an empty list, and neither is an error.
  EXPECT_EQ(app.PickMediaFile(), "");
  EXPECT_EQ(app.PickMediaFiles(), (std::vector<std::string>{"/m/b", "/m/a"}));
  EXPECT_EQ(app.PickMediaFiles(), std::vector<std::string>{});
  auto broken = app.PickMediaFiles();
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "dialog broke");

  auto dialogs = shell.dialogs();
  ASSERT_EQ(dialogs.size(), 5u);
  EXPECT_EQ(dialogs[0].Title, "Select audio or video file");
  EXPECT_FALSE(dialogs[0].Multiple);
  EXPECT_EQ(dialogs[2].Title, "Select audio or video files");
  EXPECT_TRUE(dialogs[2].Multiple);
  for (const auto& d : dialogs) {
    ASSERT_EQ(d.Filters.size(), 2u);
    EXPECT_EQ(d.Filters[0].DisplayName, "Media files");
    // Every accepted extension, in either letter case.
    EXPECT_THAT(d.Filters[0].Pattern, StartsWith("*.[mM][pP]3;*.[wW][aA][vV];*.[mM]4[aA];"));
    EXPECT_THAT(d.Filters[0].Pattern, testing::HasSubstr(";*.[oO][pP][uU][sS];"));
    // Semicolons separate the patterns, so their count plus one is the number of patterns, one for
    // each accepted extension.
    EXPECT_EQ(std::ranges::count(d.Filters[0].Pattern, ';') + 1,
              static_cast<std::ptrdiff_t>(media::AcceptedExtensions().size()));
    EXPECT_EQ(d.Filters[1].DisplayName, "All files");
    EXPECT_EQ(d.Filters[1].Pattern, "*");
  }
}

// Escaping works on bytes, so é becomes %C3%A9. The apostrophe is escaped as well, which matters
// because the file manager call puts the URI between single quotes.
TEST(FileURI, EscapesEverythingButUnreservedAndSlash) {
  EXPECT_EQ(fileURI("/tmp/a b/it's [x]%.mp3"), "file:///tmp/a%20b/it%27s%20%5Bx%5D%25.mp3");
  EXPECT_EQ(fileURI("/m/caf\xC3\xA9\\\"\n"), "file:///m/caf%C3%A9%5C%22%0A");
  EXPECT_EQ(fileURI("/A-Z_a.z~0"), "file:///A-Z_a.z~0");
}

// Fake gdbus and xdg-open as the only programs on PATH, each writing its argument
// list, one per line, and its pid to files of its own.
class RevealTest : public ServiceTest {
 protected:
  // PATH holds this one folder, so a program not placed here counts as not installed. The app has
  // already started by then, in the base class, so it must look programs up when it needs them.
  RevealTest() : bin(tmp / "bin"), path("PATH", tmp / "bin") { (void)fs::mkdirAll(bin, 0755); }

  // The pid line is written last, so once it is there the argument list is complete.
  void fake(const std::string& name, const std::string& tail) {
    writeScript(bin + "/" + name, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + tmp / name +
                                      ".args'\necho $$ > '" + tmp / name + ".pid'\n" + tail);
  }
  // Gives nothing if the program has not written its pid by the deadline, which is also how a test
  // shows that it was not started; a short wait is passed for that.
  std::optional<std::vector<std::string>> argsOf(const std::string& name, std::chrono::milliseconds wait = 10s) {
    auto until = std::chrono::steady_clock::now() + wait;
    do {
      if (readAll(tmp / name + ".pid").ends_with("\n")) {
        std::vector<std::string> lines;
        std::string all = readAll(tmp / name + ".args");
        // Every newline ends one argument, so an empty argument is kept as an empty line.
        for (std::size_t s = 0, e; (e = all.find('\n', s)) != std::string::npos; s = e + 1)
          lines.push_back(all.substr(s, e - s));
        return lines;
      }
      std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }
  // True once the process has been reaped: a zombie still answers kill(pid, 0).
  bool reaped(const std::string& name) {
    pid_t pid = std::stoi(readAll(tmp / name + ".pid"));
    for (int i = 0; i < 2000; ++i) {
      // Signal 0 only asks whether the process exists; ESRCH says it does not. The loop allows
      // 2000 times 5 ms, ten seconds, before giving up.
      if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // ShowItems takes an array of URIs, written here as a quoted list, and a startup id, which is
  // the empty last argument.
  std::vector<std::string> gdbusArgs(const std::string& uri) {
    return {"call",
            "--session",
            "--dest",
            "org.freedesktop.FileManager1",
            "--object-path",
            "/org/freedesktop/FileManager1",
            "--method",
            "org.freedesktop.FileManager1.ShowItems",
            "['" + uri + "']",
            ""};
  }

  std::string bin;
  EnvGuard path;
};

TEST_F(RevealTest, BlankPathsAreRejectedAndStartNothing) {
  fake("gdbus", "exit 0\n");
  for (const char* p : {"", "   ", "\t\n "}) {
    auto r = app.RevealInFinder(p);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "no path to reveal");
  }
  // No pid within 200 ms is taken to mean that the blank paths started nothing.
  EXPECT_FALSE(argsOf("gdbus", 200ms).has_value());
}

TEST_F(RevealTest, FileManagerCallShowsTheFile) {
  fake("gdbus", "exit 0\n");
  fake("xdg-open", "exit 0\n");
  std::string file = tmp / "a b's [1].mp3";
  ASSERT_TRUE(app.RevealInFinder(file));
  auto args = argsOf("gdbus");
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(*args, gdbusArgs(fileURI(file)));
  EXPECT_TRUE(reaped("gdbus"));
  // The call worked, so the folder is not opened as well.
  EXPECT_FALSE(argsOf("xdg-open", 300ms).has_value());
}

TEST_F(RevealTest, FallsBackToOpeningTheFolder) {
  struct Case {
    const char* what;
    const char* gdbus;  // nullptr: not installed
  };
  for (const Case c : {Case{"call fails", "exit 1\n"}, Case{"no gdbus", nullptr}}) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left. An old pid file for xdg-open would make argsOf answer at
    // once with the earlier arguments.
    std::filesystem::remove(bin + "/gdbus");
    std::filesystem::remove(tmp / "xdg-open.pid");
    if (c.gdbus) fake("gdbus", c.gdbus);
    fake("xdg-open", "exit 0\n");
    ASSERT_TRUE(app.RevealInFinder(tmp / "sub/file.mp3"));
    auto args = argsOf("xdg-open");
    ASSERT_TRUE(args.has_value());
    // The fallback opens the folder that holds the file, not the file itself.
    EXPECT_THAT(*args, ElementsAre(tmp / "sub"));
    EXPECT_TRUE(reaped("xdg-open"));
  }
}

// A relative path that begins with a dash is made absolute before it reaches a program, so it
// starts with a slash and cannot be read as a switch.
TEST_F(RevealTest, AnOptionLikePathIsNeverAnOption) {
  fake("gdbus", "exit 1\n");
  fake("xdg-open", "exit 0\n");
  const std::string cwd = std::filesystem::current_path().string();
  ASSERT_TRUE(app.RevealInFinder("-rf"));
  auto g = argsOf("gdbus");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(*g, gdbusArgs(fileURI(cwd + "/-rf")));
  auto x = argsOf("xdg-open");
  ASSERT_TRUE(x.has_value());
  EXPECT_THAT(*x, ElementsAre(StartsWith("/")));
}

TEST_F(RevealTest, ModelFolderIsNamedAbsoluteAndOpensInTheFileManager) {
  fake("xdg-open", "exit 0\n");
  // A relative folder is resolved against the working directory, where the test creates it and
  // removes it again at the end.
  EnvGuard m("TRANSCRIBER_MODELS", "rel-models");
  std::filesystem::create_directory("rel-models");
  auto dir = app.ModelFolder();
  ASSERT_TRUE(dir) << dir.error().message();
  const std::string abs = std::filesystem::current_path().string() + "/rel-models";
  EXPECT_EQ(*dir, abs);
  ASSERT_TRUE(app.OpenModelFolder());
  auto args = argsOf("xdg-open");
  ASSERT_TRUE(args.has_value());
  EXPECT_THAT(*args, ElementsAre(abs));
  std::filesystem::remove("rel-models");
}

// There is no xdg-open here, so a fallback would make the call fail: success means the running
// gdbus was enough. /bin/sleep is named in full because PATH does not lead to it, and exec keeps
// the pid already written.
TEST_F(RevealTest, AFileManagerStillAtWorkCountsAsShowingTheFile) {
  fake("gdbus", "exec /bin/sleep 4\n");
  ASSERT_TRUE(app.RevealInFinder(tmp / "x.mp3"));
  ASSERT_TRUE(argsOf("gdbus").has_value());
}

// The error gives the reason for both programs in the order they are tried, so the exit status of
// the first is not lost when the second fails too.
TEST_F(RevealTest, RejectsWhenNothingCanShowTheFile) {
  struct Case {
    const char* what;
    const char* gdbus;  // nullptr: not installed
    const char* xdgOpen;
    std::string why;
  } cases[] = {
      {"neither installed", nullptr, nullptr,
       "gdbus: exec: \"gdbus\": executable file not found in $PATH; xdg-open: exec: \"xdg-open\": executable file not "
       "found in $PATH"},
      {"both fail", "exit 1\n", "exit 3\n", "gdbus: exit status 1; xdg-open: exit status 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remove() does not mind a file that is not there, so the first case may run it on an empty
    // folder.
    std::filesystem::remove(bin + "/gdbus");
    std::filesystem::remove(bin + "/xdg-open");
    if (c.gdbus) fake("gdbus", c.gdbus);
    if (c.xdgOpen) fake("xdg-open", c.xdgOpen);
    auto r = app.RevealInFinder(tmp / "x.mp3");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "could not show " + (tmp / "x.mp3") + " in the file manager (" + c.why + ")");
  }
}

}  // namespace
}  // namespace lq::backend::test

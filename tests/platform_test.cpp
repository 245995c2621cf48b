/*
 * Checks the ground the rest of the program stands on: errors that keep their cause, contexts that
 * cancel downwards, bounded queues with a select over them, child processes, random ids and the
 * desktop's languages. The process tests write small shell scripts into a temporary folder and run
 * them to the end or until a context is cancelled. Where a test must act on a running script, the
 * script first writes its pid to a file and the test waits for that file to have text.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "platform/chan.hpp"
#include "platform/context.hpp"
#include "platform/fs.hpp"
#include "platform/locale.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "tests/support.hpp"

using namespace lq;
using namespace std::chrono_literals;

TEST(Error, WrapKeepsCauseForKindTests) {
  Error exit = Error::wrap("signal: killed", ErrorKind::Exit, 137, canceledError());
  // Builds the chain top, exit, cancelled. canceled() and is() search the whole chain, while
  // cause() goes one step down, to the exit error with its 137 (128 + signal 9). The caller adds
  // the cause's text to the message itself.
  Error top = Error::wrap("whisper failed: " + exit.message(), exit);
  EXPECT_EQ(top.message(), "whisper failed: signal: killed");
  EXPECT_TRUE(top.canceled());
  EXPECT_TRUE(top.is(ErrorKind::Exit));
  ASSERT_NE(top.cause(), nullptr);
  EXPECT_EQ(top.cause()->code(), 137);
  EXPECT_FALSE(Error("plain").canceled());
}

TEST(Error, ProblemIsTheOutermostSetAndSurvivesWrapping) {
  Error disk = Error("write x: no space left on device").withProblem(Problem::DiskFull);
  // The wrapper sets no problem of its own, so the one below shows through; the next wrapper sets
  // one, which hides DiskFull.
  EXPECT_EQ(Error::wrap("ffmpeg failed: " + disk.message(), disk).problem(), Problem::DiskFull);
  Error outer = Error::wrap("saving failed", disk).withProblem(Problem::FolderNotWritable);
  EXPECT_EQ(outer.problem(), Problem::FolderNotWritable);
  EXPECT_EQ(Error("plain").problem(), Problem::None);
  EXPECT_EQ(Error::wrap("whisper failed", canceledError()).problem(), Problem::Canceled);
  EXPECT_EQ(problemName(Problem::NotMedia), "not_media");
  EXPECT_EQ(problemName(Problem::None), "");
  // What the system says it refused, the user can act on.
  EXPECT_EQ(systemError(ENOSPC, "write", "/x").problem(), Problem::DiskFull);
  EXPECT_EQ(systemError(EACCES, "open", "/x").problem(), Problem::PermissionDenied);
  EXPECT_EQ(systemError(EROFS, "open", "/x").problem(), Problem::FolderNotWritable);
  // A missing file has no problem here, while a missing program does become ToolMissing in the
  // process tests below.
  EXPECT_EQ(systemError(ENOENT, "open", "/x").problem(), Problem::None);
}

TEST(Context, ChildFollowsParentButNotTheOtherWay) {
  Context root = Context::background();
  Context a = root.child();
  Context b = a.child();
  Context sibling = root.child();
  b.cancel();
  EXPECT_TRUE(b.canceled());
  EXPECT_FALSE(a.canceled());
  a.cancel();
  a.cancel();  // twice is harmless
  EXPECT_TRUE(a.canceled());
  EXPECT_FALSE(sibling.canceled());
  EXPECT_FALSE(root.canceled());
  root.cancel();
  EXPECT_TRUE(sibling.canceled());
  EXPECT_TRUE(root.child().canceled()) << "a child of a cancelled context starts cancelled";
}

TEST(Chan, CloseDrainsThenReportsClosing) {
  Chan<int> c(2);
  EXPECT_TRUE(c.send(1));
  EXPECT_TRUE(c.send(2));
  c.close();
  // The queue is both full and closed here. The send has to fail at once, because on this single
  // thread nobody would ever make room.
  EXPECT_FALSE(c.send(3));
  EXPECT_EQ(c.recv(), 1);
  EXPECT_EQ(c.recv(), 2);
  EXPECT_EQ(c.recv(), std::nullopt);
  std::optional<int> v;
  EXPECT_EQ(c.tryRecv(v), Poll::Closed);
}

TEST(Chan, SendBlocksWhileFull) {
  Chan<int> c(1);
  c.send(1);
  std::atomic<bool> sent{false};
  std::thread t([&] {
    c.send(2);
    sent = true;
  });
  // Gives the sender time to get through if it wrongly could. A slow machine can hide a fault here
  // but cannot cause a false failure.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(c.recv(), 1);
  t.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(c.recv(), 2);
}

TEST(Chan, CloseWakesBlockedSender) {
  Chan<int> c(1);
  c.send(1);
  std::thread t([&] { EXPECT_FALSE(c.send(2)); });
  // Lets the sender block first. Should the close come before it, the send still returns false, so
  // the test does not depend on the timing.
  std::this_thread::sleep_for(20ms);
  c.close();
  t.join();
}

TEST(Select, ManyProducersEveryValueOnceAndClosedQueuesDropped) {
  auto a = std::make_shared<Chan<int>>(3);
  auto b = std::make_shared<Chan<std::string>>(1);
  constexpr int kPerProducer = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&, p] {
      // Each value is unique, from 0 to 7999, and serves as the index into `seenA`, where a lost
      // value stays 0 and a doubled one reaches 2.
      for (int i = 0; i < kPerProducer; ++i) a->send(p * kPerProducer + i);
    });
  std::thread bp([&] {
    for (int i = 0; i < 500; ++i) b->send(std::to_string(i));
    b->close();
  });
  std::vector<int> seenA(4 * kPerProducer, 0);
  // Plain variables without a lock, so the handlers must run on the thread that calls step(). An
  // empty optional tells a handler that its queue has closed.
  int lastB = -1, closes = 0;
  bool orderOk = true;
  Select sel;
  sel.add<int>(a, [&](std::optional<int> v) {
    if (v) ++seenA[*v]; else ++closes;
  });
  sel.add<std::string>(b, [&](std::optional<std::string> v) {
    if (!v) { ++closes; return; }
    int n = std::stoi(*v);
    orderOk = orderOk && n == lastB + 1;
    lastB = n;
  });
  // Closes `a` only after the producers are done, or their later sends would fail and values go
  // missing. It needs a thread of its own: joining them here would hang, as the queue holds 3
  // values and this thread is the one that empties it.
  std::thread closer([&] {
    for (auto& t : producers) t.join();
    a->close();
  });
  while (sel.step()) {
  }
  closer.join();
  bp.join();
  EXPECT_TRUE(orderOk);
  EXPECT_EQ(lastB, 499);
  EXPECT_EQ(closes, 2);
  EXPECT_TRUE(sel.empty());
  for (int n : seenA) ASSERT_EQ(n, 1);
}

class Process : public ::testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(Process, CombinedOutputKeepsWriteOrderAndNullStdin) {
  // With an empty stdin `cat` ends at once; on an inherited terminal it would wait for input.
  // "two" goes to stderr and still lands between the others, so both streams must share one pipe.
  std::string s = test::writeScript(dir / "t", "echo one; echo two >&2; cat; echo three\n");
  RunResult r = runCombined(Context::background(), s, {});
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_EQ(r.output, "one\ntwo\nthree\n");
}

TEST_F(Process, ArgumentsArriveVerbatim) {
  std::string s = test::writeScript(dir / "args", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
  std::vector<std::string> args = {"-x", "a b", "it's \"q\"", "$(echo no)", "Grüße;|&", "*"};
  RunResult r = runCombined(Context::background(), s, args);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.output, "-x\na b\nit's \"q\"\n$(echo no)\nGrüße;|&\n*\n");
}

TEST_F(Process, ProcessorTimeOfTheToolAndItsChildren) {
  // The work is a grandchild's: a tool's own children count as the tool's.
  std::string busy =
      test::writeScript(dir / "busy", "( i=0; while [ $i -lt 100000 ]; do i=$((i+1)); done ); echo done\n");
  std::string idle = test::writeScript(dir / "idle", "sleep 0.3\n");
  RunResult b = runCombined(Context::background(), busy, {});
  RunResult i = runCombined(Context::background(), idle, {});
  ASSERT_TRUE(b.status && i.status);
  EXPECT_GE(b.cpu, std::chrono::milliseconds(50));
  // The idle script takes 0.3 s by the clock but hardly any processor time, so a measure of
  // elapsed time would fail here. The comparison is a ratio because the loop's cost depends on the
  // machine.
  EXPECT_LT(i.cpu * 4, b.cpu) << i.cpu.count() << " us asleep";
}

TEST_F(Process, FailuresAreValues) {
  struct Case {
    std::string path;
    std::string body;
    std::string message;
    ErrorKind kind;
    Problem problem;
  } cases[] = {
      {dir / "exit3", "exit 3\n", "exit status 3", ErrorKind::Exit, Problem::None},
      {dir / "missing", "", "fork/exec " + (dir / "missing") + ": no such file or directory", ErrorKind::System,
       Problem::ToolMissing},
      {"lq-no-such-tool-here", "", "exec: \"lq-no-such-tool-here\": executable file not found in $PATH",
       ErrorKind::Plain, Problem::ToolMissing},
      {dir / "segv", "kill -SEGV $$\n", "signal: segmentation fault", ErrorKind::Exit, Problem::None},
      // Killed while nobody cancelled it: what the kernel does when memory runs out.
      {dir / "oom", "kill -KILL $$\n", "signal: killed", ErrorKind::Exit, Problem::OutOfMemory},
  };
  for (const auto& c : cases) {
    // Cases with an empty body get no script, so that starting them fails. A path with a slash
    // fails when it is executed, a bare name already in the PATH lookup, hence the two messages
    // and kinds.
    if (!c.body.empty()) test::writeScript(c.path, c.body);
    RunResult r = runCombined(Context::background(), c.path, {});
    ASSERT_FALSE(r.status) << c.path;
    EXPECT_EQ(r.status.error().message(), c.message);
    EXPECT_EQ(r.status.error().kind(), c.kind) << c.path;
    EXPECT_EQ(r.status.error().problem(), c.problem) << c.path;
    EXPECT_FALSE(r.status.error().canceled());
  }
}

TEST_F(Process, BareNameIsLookedUpOnPath) {
  test::writeScript(dir / "lq-fake-tool", "echo found\n");
  // Set just before the call, so the lookup must read PATH when the tool is started.
  test::EnvGuard path("PATH", dir.path() + ":/usr/bin:/bin");
  RunResult r = runCombined(Context::background(), "lq-fake-tool", {});
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.output, "found\n");
}

TEST_F(Process, CancelKillsAtOnceAndReaps) {
  // exec so the pid we record is the long-running process itself.
  std::string s = test::writeScript(dir / "hang", "echo $$ > \"$1\"; exec sleep 600\n");
  Context ctx = Context::background().child();
  std::thread canceller([&] {
    while (test::readAll(dir / "pid").empty()) std::this_thread::sleep_for(5ms);
    ctx.cancel();
  });
  auto t0 = std::chrono::steady_clock::now();
  RunResult r = runCombined(ctx, s, {dir / "pid"});
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  ASSERT_FALSE(r.status);
  // The text is the same as for a kill nobody asked for; canceled() is what tells them apart. The
  // child must have been waited for before the return, since the pid is checked without delay.
  EXPECT_EQ(r.status.error().message(), "signal: killed");
  EXPECT_TRUE(r.status.error().canceled());
  EXPECT_FALSE(test::processAlive(std::stoi(test::readAll(dir / "pid"))));
}

TEST_F(Process, CancelKillsTheToolsOwnChildrenToo) {
  // A wrapper whose child holds the output pipe: killing the wrapper alone would
  // leave the read waiting until the grandchild ends.
  std::string s = test::writeScript(dir / "wrap", "sleep 30 & echo $! > \"$1\"; wait\n");
  Context ctx = Context::background().child();
  std::thread canceller([&] {
    while (test::readAll(dir / "pid").empty()) std::this_thread::sleep_for(5ms);
    ctx.cancel();
  });
  auto t0 = std::chrono::steady_clock::now();
  RunResult r = runCombined(ctx, s, {dir / "pid"});
  canceller.join();
  // The background sleep would hold the pipe for 30 s, so a return within 20 s means it was killed
  // as well.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s) << "waited for the grandchild";
  ASSERT_FALSE(r.status);
  EXPECT_TRUE(r.status.error().canceled());
  // SIGKILL is sent at once but acted on when the process next runs; on a busy machine
  // that can be a little later.
  int grandchild = std::stoi(test::readAll(dir / "pid"));
  // The sleep is not this program's own child and cannot be waited for, so it is polled for up to
  // 500 times 10 ms, 5 s.
  bool alive = true;
  for (int i = 0; i < 500 && alive; ++i) {
    alive = test::processAlive(grandchild);
    if (alive) std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(alive);
}

TEST_F(Process, ToolsEndWithTheProgramUnlessFree) {
  std::string tool = test::writeScript(dir / "tool", "echo $$ > \"$1\"; exec sleep 600\n");
  for (auto [mode, survives] : {std::pair{"program", false}, std::pair{"free", true}}) {
    std::string pidFile = dir / (std::string(mode) + ".pid");
    // The holder starts the tool and is then killed with SIGKILL, so no handler or destructor of
    // its own gets to end the tool. Each mode has its own pid file, or the second round would read
    // the first one's pid.
    auto holder = Child::start(Context::background(), LQ_HOLD_CHILD, {mode, tool, pidFile}, ChildOutput::Discard);
    ASSERT_TRUE(holder) << holder.error().message();
    while (test::readAll(pidFile).empty()) std::this_thread::sleep_for(5ms);
    int toolPid = std::stoi(test::readAll(pidFile));
    ::kill(holder->pid(), SIGKILL);
    (void)holder->wait();
    // The signal is immediate; a free tool gets a short look, an ending one long.
    bool alive = true;
    for (int i = 0; i < (survives ? 30 : 500) && alive; ++i) {
      alive = test::processAlive(toolPid);
      if (alive) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(alive, survives) << mode;
    // The free tool has outlived its holder and would sleep on for 600 s.
    if (alive) ::kill(toolPid, SIGKILL);
  }
}

TEST_F(Process, CancelledContextStartsNothing) {
  std::string s = test::writeScript(dir / "touch", "touch \"$1\"\n");
  Context ctx = Context::background().child();
  ctx.cancel();
  RunResult r = runCombined(ctx, s, {dir / "ran"});
  ASSERT_FALSE(r.status);
  EXPECT_TRUE(r.status.error().canceled());
  // Not "signal: killed": no process was there to be killed.
  EXPECT_EQ(r.status.error().message(), "context canceled");
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST_F(Process, DroppedChildIsKilledAndReaped) {
  std::string s = test::writeScript(dir / "hang", "echo $$ > \"$1\"; exec sleep 600\n");
  int pid;
  {
    auto c = Child::start(Context::background(), s, {dir / "pid"}, ChildOutput::Discard);
    ASSERT_TRUE(c);
    pid = c->pid();
    while (test::readAll(dir / "pid").empty()) std::this_thread::sleep_for(5ms);
  }
  // Checked right after the scope with no polling, so the destructor must both kill the child and
  // wait for it.
  EXPECT_FALSE(test::processAlive(pid));
}

TEST(Random, UUIDsAreRandomVersion4) {
  const RE2 canonical("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  std::set<char> variants;
  for (int i = 0; i < 2000; ++i) {
    std::string id = sys::newUUID().value();
    ASSERT_TRUE(RE2::FullMatch(id, canonical)) << id;
    seen.insert(id);
    // Index 19 is the first digit of the fourth group, after 8, 4 and 4 digits and three dashes.
    // Over 2000 ids the chance of missing one of its four values is practically nil.
    variants.insert(id[19]);
  }
  EXPECT_EQ(seen.size(), 2000u);
  // All four variant digits turn up: the two random bits beside the fixed ones are used.
  EXPECT_EQ(variants.size(), 4u);
}

TEST(Locale, DesktopLanguagesInGettextOrder) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::vector<std::string> want;
  };
  // LC_ALL goes before LC_MESSAGES, and that before LANG. LANGUAGE is a list put in front of the
  // locale so found, with empty entries skipped: "pt_BR::ar" and en_US.UTF-8 give three languages.
  // With no locale set at all, LANGUAGE is ignored just as under C.
  const Case cases[] = {
      {{}, {}},
      {{{"LANG", "de_DE.UTF-8"}}, {"de_DE.UTF-8"}},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, {"fr_FR.UTF-8"}},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "ja_JP.UTF-8"}}, {"ja_JP.UTF-8"}},
      // An empty variable counts as unset.
      {{{"LANG", "es_ES.UTF-8"}, {"LC_ALL", ""}}, {"es_ES.UTF-8"}},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "pt_BR::ar"}}, {"pt_BR", "ar", "en_US.UTF-8"}},
      // The C locale silences LANGUAGE.
      {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}}, {}},
      {{{"LC_ALL", "POSIX"}, {"LANGUAGE", "de"}}, {}},
      {{{"LANGUAGE", "de"}}, {}},
  };
  for (const auto& c : cases) {
    // Stands in for getenv, with null for an unset variable, so the process's real environment is
    // neither read nor changed.
    auto got = lq::sys::languagesFromEnvironment([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(got, c.want) << ::testing::PrintToString(c.env);
  }
}

// The bridge's parts that need no window.
#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/gtk_shell/bridge.hpp"
#include "platform/gtk_shell/call_pool.hpp"
#include "platform/shell/shell.hpp"

namespace {

using nlohmann::json;
using lq::shell::Router;

// One binding for each way a call can end: a value, a standard exception, a thrown value that is
// no exception, and a string that is not valid UTF-8. The last literal is split because "\xffb"
// would be read as one hex escape.
Router testRouter() {
  auto r = Router::make({
      {"Echo", [](const json& args) -> lq::Result<json> { return args; }},
      {"Throw", [](const json&) -> lq::Result<json> { throw std::runtime_error("boom"); }},
      {"ThrowOdd", [](const json&) -> lq::Result<json> { throw 42; }},
      {"Bytes", [](const json&) -> lq::Result<json> { return json("a\xff" "b"); }},
  });
  EXPECT_TRUE(r);
  return std::move(*r);
}

TEST(Router, RepliesToEveryMessageItIsGiven) {
  Router r = testRouter();
  struct Case {
    std::string message;
    std::string method;
    json reply;
  };
  // In these initialisers a list of pairs that start with a string becomes a JSON object, while
  // {1, "x"} becomes an array. The empty list is spelled json::array() because empty braces would
  // give null.
  const Case cases[] = {
      {R"({"method":"Echo","args":[1,"x"]})", "Echo", {{"ok", true}, {"value", {1, "x"}}}},
      {R"({"method":"Echo","args":[]})", "Echo", {{"ok", true}, {"value", json::array()}}},
      {"", "", {{"ok", false}, {"error", "malformed call"}}},
      {"not json", "", {{"ok", false}, {"error", "malformed call"}}},
      {R"(["Echo",[]])", "", {{"ok", false}, {"error", "malformed call"}}},
      {R"({"args":[]})", "", {{"ok", false}, {"error", "malformed call"}}},
      {R"({"method":7,"args":[]})", "", {{"ok", false}, {"error", "malformed call"}}},
      {R"({"method":"Nope","args":[]})", "Nope", {{"ok", false}, {"error", "unknown method: Nope"}}},
      {R"({"method":"Echo"})", "Echo", {{"ok", false}, {"error", "Echo: arguments must be a list"}}},
      {R"({"method":"Echo","args":{"0":1}})", "Echo", {{"ok", false}, {"error", "Echo: arguments must be a list"}}},
      {R"({"method":"Throw","args":[]})", "Throw", {{"ok", false}, {"error", "Throw: boom"}}},
      {R"({"method":"ThrowOdd","args":[]})", "ThrowOdd", {{"ok", false}, {"error", "ThrowOdd: unexpected failure"}}},
      // Each invalid byte becomes U+FFFD rather than failing the reply.
      {R"({"method":"Bytes","args":[]})", "Bytes", {{"ok", true}, {"value", "a\xef\xbf\xbd" "b"}}},
  };
  for (const auto& c : cases) {
    auto reply = r.handle(c.message);
    // The method is reported whenever the message names one as a string, even an unknown one;
    // otherwise it is empty.
    EXPECT_EQ(reply.method, c.method) << c.message;
    // Comparing parsed values ignores key order and spacing, and parsing throws if the reply is
    // not valid JSON.
    EXPECT_EQ(json::parse(reply.text), c.reply) << c.message;
  }
}

// With a key, only messages that carry it reach a binding; the key check comes first.
TEST(Router, TakesOnlyMessagesThatCarryTheKey) {
  Router r = testRouter();
  const json refused = {{"ok", false}, {"error", "calls are taken only from the page"}};
  // "not json" is answered with the refusal here but with "malformed call" when no key is asked
  // for. A key of the wrong type counts as a wrong key.
  const std::pair<std::string, json> cases[] = {
      {R"({"key":"k1","method":"Echo","args":[1]})", {{"ok", true}, {"value", {1}}}},
      {R"({"key":"k1","method":"Nope","args":[]})", {{"ok", false}, {"error", "unknown method: Nope"}}},
      {R"({"method":"Echo","args":[1]})", refused},
      {R"({"key":"k2","method":"Echo","args":[1]})", refused},
      {R"({"key":1,"method":"Echo","args":[1]})", refused},
      {"not json", refused},
  };
  for (const auto& [message, want] : cases) EXPECT_EQ(json::parse(r.handle(message, "k1").text), want) << message;
}

TEST(Router, RefusesTwoBindingsOfOneName) {
  auto ok = [](const json&) -> lq::Result<json> { return json(); };
  // The handlers are the same, so it is the name alone that collides, and make reports it before
  // there is a router to call.
  auto r = Router::make({{"Ping", ok}, {"Ping", ok}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "bound method Ping is bound twice");
}

TEST(EventQueue, KeepsArrivalOrderAcrossBatchesAndSchedulesOnce) {
  lq::shell::EventQueue q;
  // True tells the caller to schedule a flush; false means that one already scheduled will carry
  // the event too. ShellWindow::Emit relies on this to add a single idle callback.
  EXPECT_TRUE(q.push("a", 1));
  for (int i = 2; i <= 50; ++i) EXPECT_FALSE(q.push("a", i)) << "a flush is already scheduled";

  std::vector<int> seen;
  int batches = 0;
  bool more = true;
  while (more) {
    // Even the shortest event, ["a",1], takes seven characters, so fifty need at least 350 and
    // cannot fit into one batch of 100. As in the window's flush, more says whether to take again.
    std::string script = q.take(100, more);
    ASSERT_FALSE(script.empty());
    ++batches;
    auto open = script.find("deliver(");
    auto close = script.rfind(");");
    // The batch is the JSON array between "deliver(" (eight characters) and the last ");".
    // Searching from the end keeps a ");" inside a payload from being taken for the end of the
    // call.
    json batch = json::parse(script.substr(open + 8, close - open - 8));
    for (const auto& e : batch) {
      EXPECT_EQ(e[0], "a");
      seen.push_back(e[1]);
    }
  }
  EXPECT_GT(batches, 1);
  std::vector<int> want(50);
  std::iota(want.begin(), want.end(), 1);
  EXPECT_EQ(seen, want);
  // Emptied: the next event schedules a flush again.
  EXPECT_TRUE(q.push("b", json::object()));
}

TEST(EventQueue, HoldsEventsWhileUnscheduledAndDropsThemOnceClosed) {
  lq::shell::EventQueue q;
  EXPECT_TRUE(q.push("a", 1));
  // Clears the scheduled mark but keeps the event, which is what the window's flush does while a
  // page is loading. When the load finishes, reschedule returns true because something still
  // waits.
  q.unschedule();  // the page is not ready
  EXPECT_TRUE(q.reschedule());
  EXPECT_FALSE(q.reschedule()) << "already scheduled";
  q.close();
  EXPECT_FALSE(q.push("a", 2));
  // Starts as true so that the check for false shows take has set it.
  bool more = true;
  // The limit is far above the size of one event, so the empty script comes from closing the queue
  // and not from lack of room.
  EXPECT_EQ(q.take(1 << 20, more), "");
  EXPECT_FALSE(more);
}

TEST(UriList, YieldsTheLocalPathsOfFileUris) {
  struct Case {
    std::string list;
    std::vector<std::string> paths;
  };
  // A line that yields no local path is skipped and the lines after it still count. Escapes are
  // decoded once, so %25 becomes a plain percent sign, while %00, %zz and a cut-off %2 each drop
  // their line. The row with a raw NUL gives its length of 45 because the string would otherwise
  // end at the NUL.
  const Case cases[] = {
      {"file:///tmp/a%20b.mp3\r\nfile:///tmp/%C3%9Cn%C3%AF.wav\r\n", {"/tmp/a b.mp3", "/tmp/Ünï.wav"}},
      {"file:///tmp/x.mp3", {"/tmp/x.mp3"}},  // no line end after the last
      {"# a comment\r\nfile://localhost/srv/y.wav\r\n", {"/srv/y.wav"}},
      {"file:/tmp/short.wav\n", {"/tmp/short.wav"}},
      {"FILE:///tmp/upper.wav\n", {"/tmp/upper.wav"}},
      {"file:///tmp/100%25.wav\n", {"/tmp/100%.wav"}},
      {"https://example.com/a.mp3\r\nsmb://host/share/b.wav\r\n", {}},
      {"file://elsewhere.example/tmp/a.wav\r\n", {}},  // another machine's file
      {"file:///tmp/cut%00.wav\r\nfile:///tmp/bad%zz.wav\r\nfile:///tmp/end%2\r\n", {}},
      {"file:///tmp/frag.wav#x\r\n", {"/tmp/frag.wav"}},
      {std::string("file:///tmp/raw\0nul.wav\r\nfile:///tmp/ok.wav\r\n", 45), {"/tmp/ok.wav"}},
      {"\r\n\r\n", {}},
      {"file:///tmp/cr1.wav\rfile:///tmp/cr2.wav\r", {"/tmp/cr1.wav", "/tmp/cr2.wav"}},  // CR alone ends a line
  };
  for (const auto& c : cases) EXPECT_EQ(lq::shell::pathsFromUriList(c.list), c.paths) << c.list;
}

// A dropped name that is not text reaches the page as text that decodes to its bytes.
TEST(UriList, ADroppedNameThatIsNotTextReachesThePageIntact) {
  auto paths = lq::shell::pathsFromUriList("file:///tmp/bad%FFname.mp3\r\n");
  // The byte 0xFF never occurs in valid UTF-8; the path keeps it as it is, since file names on
  // Linux are plain bytes.
  ASSERT_EQ(paths, std::vector<std::string>{"/tmp/bad\xFFname.mp3"});
  // In the script that byte becomes U+F7FF, a private-use character whose low eight bits are 0xFF,
  // so the text stays valid and the byte can be recovered. The leading && makes the call do
  // nothing in a document that lacks the object.
  EXPECT_EQ(lq::shell::dropScript(3, 4, paths),
            "window.__lumenquill&&window.__lumenquill.drop(3,4,[\"/tmp/bad\uF7FFname.mp3\"]);");
}

TEST(Patterns, SplitOnSemicolons) {
  using V = std::vector<std::string>;
  // The expected lists stand in parentheses because the preprocessor would split the macro's
  // arguments at commas inside braces.
  EXPECT_EQ(lq::shell::splitPatterns("*.mp3;*.wav;*.m4a"), (V{"*.mp3", "*.wav", "*.m4a"}));
  // Blanks around a pattern are trimmed and empty pieces dropped, so a doubled or trailing
  // semicolon adds no entry.
  EXPECT_EQ(lq::shell::splitPatterns(" *.mp3 ; ;*.wav;"), (V{"*.mp3", "*.wav"}));
  EXPECT_EQ(lq::shell::splitPatterns("*"), (V{"*"}));
  EXPECT_EQ(lq::shell::splitPatterns(""), V{});
}

TEST(RunShell, FailsBeforeAnyWindowWithoutAnIndexPage) {
  static const lq::shell::EmbeddedFile files[] = {{"assets/app.js", "x"}};
  lq::shell::ShellOptions o;
  o.page = {files};
  bool hookRan = false;
  o.onStartup = [&](const lq::Context&, lq::shell::Window&) { hookRan = true; };
  // RunShell looks for the index page before it initialises GTK, so this test needs no display.
  // The hook is called only when the application activates, which is not reached here.
  auto status = lq::shell::RunShell(std::move(o));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "the embedded page has no index.html");
  EXPECT_FALSE(hookRan);
}

TEST(LogError, WritesACriticalLineThatDoesNotAbort) {
  struct Seen {
    GLogLevelFlags level{};
    std::string message;
  } seen;
  // The mask includes the fatal flag so that the handler sees the message however GLib has marked
  // it; a message marked fatal would abort the program once the handler returned.
  guint id = g_log_set_handler(
      "Lumenquill", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL),
      [](const gchar*, GLogLevelFlags level, const gchar* message, gpointer p) {
        auto* s = static_cast<Seen*>(p);
        s->level = level;
        s->message = message;
      },
      &seen);
  lq::shell::logError("model download \"tiny\" failed: bad \xff byte");
  // The handler writes into a local variable, so it has to be removed before the test returns.
  g_log_remove_handler("Lumenquill", id);
  // The level passed to a handler may carry flag bits, which the mask strips before comparing.
  EXPECT_EQ(seen.level & G_LOG_LEVEL_MASK, G_LOG_LEVEL_CRITICAL);
  // The quotes pass through untouched; only the invalid byte is replaced, by the three bytes of
  // U+FFFD.
  EXPECT_EQ(seen.message, "model download \"tiny\" failed: bad \xef\xbf\xbd byte");
}

}  // namespace

namespace {

// Calls that come once the window has closed are answered with a refusal, on the
// caller's thread; calls running then finish, and join waits for them within its bound.
TEST(CallPool, RefusesCallsAfterCloseAndJoinsTheRunningOnes) {
  lq::shell::CallPool pool;
  // Guards started, release and ran, which the worker and the test both use.
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, release = false, ran = false;
  pool.submit(
      lq::shell::Lane::Blocking,
      [&] {
        std::unique_lock lock(mu);
        started = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        ran = true;
      },
      [](const std::string&) { ADD_FAILURE() << "a call the pool could take was refused"; });
  {
    std::unique_lock lock(mu);
    // Closing before the call has begun would test a queued call instead of a running one.
    cv.wait(lock, [&] { return started; });
  }
  pool.close();

  std::string refused;
  std::thread::id refusedOn;
  pool.submit(lq::shell::Lane::Quick, [] { ADD_FAILURE() << "ran after close"; },
              [&](const std::string& reason) {
                refused = reason;
                refusedOn = std::this_thread::get_id();
              });
  // Read without a lock, because the refusal is made inside submit and has happened by the time it
  // returns.
  EXPECT_EQ(refused, "the window is closed");
  EXPECT_EQ(refusedOn, std::this_thread::get_id());

  // The call is still waiting for release, so the bound runs out. A join that timed out may be
  // repeated, as is done below.
  EXPECT_FALSE(pool.join(std::chrono::milliseconds(50)));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // The call holds references to this test's locals, so it must have ended before they go out of
  // scope. It also makes reading ran without the lock sound.
  EXPECT_TRUE(pool.join(std::chrono::seconds(10)));
  EXPECT_TRUE(ran);
  EXPECT_EQ(pool.workers(), 0u);
}

// Counts the threads of the whole process, not just the pool's, so callers compare it with an
// earlier count. Gives -1 if the line is not found.
int threadCount() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return -1;
}

// 2,000 calls that block hold a bounded number of threads and wait their turn; the
// quick lane answers all the while, and a call with a time limit is refused in time
// whether it was running or still queued.
TEST(CallPool, BlockedCallsAreBoundedAndHoldBackNoQuickCall) {
  using namespace std::chrono;
  constexpr std::size_t kBound = 8;
  lq::shell::CallPool pool(lq::shell::CallPool::Limits{.blocking = kBound, .quick = 2});
  // Taken before the first call is submitted, so threads started for the calls show up as growth.
  const int threads0 = threadCount();
  std::mutex mu;
  std::condition_variable cv;
  std::size_t started = 0, done = 0;
  bool release = false;
  std::vector<std::string> refused;
  for (int i = 0; i < 2000; ++i) {
    // The first two calls get a limit of 200 ms; zero means no limit for the others.
    pool.submit(
        lq::shell::Lane::Blocking,
        [&] {
          std::unique_lock lock(mu);
          ++started;
          cv.notify_all();
          // Bounded, so a pool that starves fails the test instead of hanging it.
          cv.wait_for(lock, 60s, [&] { return release; });
          ++done;
          cv.notify_all();
        },
        [&](const std::string& why) {
          std::lock_guard lock(mu);
          refused.push_back(why);
          cv.notify_all();
        },
        i < 2 ? milliseconds(200) : milliseconds::zero());
  }
  {
    std::unique_lock lock(mu);
    // Equality is enough: no running call ends before release, so a ninth cannot start and push
    // the count past eight.
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return started == kBound; }));
  }
  // Eight blocking workers, two quick ones and one watching thread allow for eleven more than
  // before.
  EXPECT_LE(threadCount(), threads0 + static_cast<int>(kBound) + 3);  // the quick lane, the watch

  steady_clock::duration slowest{};
  for (int i = 0; i < 20; ++i) {
    std::promise<void> answered;
    auto at = steady_clock::now();
    pool.submit(lq::shell::Lane::Quick, [&] { answered.set_value(); }, [](const std::string&) {});
    ASSERT_EQ(answered.get_future().wait_for(30s), std::future_status::ready);
    // The slowest time is only printed. What can fail the test is the 30 s wait, which keeps it
    // steady on a busy machine.
    slowest = std::max(slowest, steady_clock::now() - at);
  }
  std::printf("slowest of 20 quick calls behind 2,000 blocked ones: %.2f ms\n",
              duration<double, std::milli>(slowest).count());
  {
    std::unique_lock lock(mu);
    // The two limited calls: the first two, which are running.
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return refused.size() == 2; }));
    EXPECT_EQ(refused[0], "no answer within 200 ms");
    // A refusal answers the caller but does not stop the call. The two refused ones still occupy
    // their workers, so the count stays at eight and none is done.
    EXPECT_EQ(started, kBound);  // nothing more ran meanwhile
    EXPECT_EQ(done, 0u);
    release = true;
    cv.notify_all();
    // Waiting gives up the lock, which lets the blocked calls go on. All 2,000 are counted, the
    // two refused ones included, since their functions still run to the end.
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return done == 2000; }));
  }
  EXPECT_LE(pool.workers(), kBound + 2);
}

// A call still waiting in the queue when its time is up is refused and never runs.
TEST(CallPool, AQueuedCallPastItsLimitIsRefusedUnrun) {
  using namespace std::chrono;
  lq::shell::CallPool pool(lq::shell::CallPool::Limits{.blocking = 1});
  std::promise<void> release;
  auto released = release.get_future().share();
  // Occupies the only blocking worker so that the next call has to queue. The shared future is
  // captured by value, so the call does not depend on the local variable.
  pool.submit(lq::shell::Lane::Blocking, [released] { released.wait_for(30s); }, [](const std::string&) {});
  std::promise<std::string> why;
  std::atomic<bool> ran = false;
  // A promise takes one value only, so refusing the same call twice would throw from set_value.
  pool.submit(lq::shell::Lane::Blocking, [&] { ran = true; }, [&](const std::string& w) { why.set_value(w); },
              milliseconds(100));
  auto f = why.get_future();
  ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(f.get(), "no answer within 100 ms");
  release.set_value();
  pool.close();
  // Once join has succeeded no worker is left that could still start the refused call, so ran has
  // its final value.
  EXPECT_TRUE(pool.join(30s));
  EXPECT_FALSE(ran);
}

}  // namespace

TEST(MediaPolicy, MediaOnlyFromTheWindowsOwnServer) {
  using lq::shell::contentSecurityPolicy;
  using lq::shell::runtimeScript;
  // The policy takes the server's origin, without the path, and media-src stands last so that the
  // ending can be checked exactly.
  std::string with = contentSecurityPolicy("http://127.0.0.1:4711");
  EXPECT_THAT(with, testing::StartsWith("default-src 'self';"));
  EXPECT_THAT(with, testing::EndsWith("; media-src http://127.0.0.1:4711"));
  // With no origin, as when the media server could not start, media is forbidden altogether.
  EXPECT_THAT(contentSecurityPolicy(""), testing::EndsWith("; media-src 'none'"));
  // The base travels as a JSON string, so nothing in it can break out of the script.
  std::string script = runtimeScript("ab12", "http://127.0.0.1:1/media/\"'</script>");
  // Only the double quote gains a backslash; the single quote and the closing tag stay as they are
  // inside the string.
  EXPECT_NE(script.find(R"(mediaBase: "http://127.0.0.1:1/media/\"'</script>")"), std::string::npos);
  // Without a base the property is still written, as an empty string.
  EXPECT_NE(runtimeScript("ab12").find(R"(mediaBase: "")"), std::string::npos);
}

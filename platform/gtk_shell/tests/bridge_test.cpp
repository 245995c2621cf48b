// The real shell under Xvfb with a test page (tests/page) and test bindings. The page runs
// one scenario per test and reports what it saw through the Report binding.
#include <gtk/gtk.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "platform/gtk_shell/call_pool.hpp"
#include "platform/shell/shell.hpp"
#include "platform/gtk_shell/test_seam.hpp"

namespace lq::shell {
// Needs external linkage, so it is declared outside the unnamed namespace below. Harness::run
// gives its result to the shell as the page to serve.
EmbeddedPage testPage();
}

namespace {

using nlohmann::json;
using lq::shell::Binding;
namespace test_seam = lq::shell::test_seam;
using namespace std::chrono_literals;

// Names that break careless quoting: non-ASCII letters and an emoji, a quote, backslashes, a
// newline and a closing script tag. They must come through file URIs and the script that delivers
// the drop unchanged.
const std::vector<std::string> kDroppedPaths = {
    "/tmp/My Files/Ünïcödé файл 🎧.mp3",
    "/tmp/quote\"s and \\back\\slashes\nnewline </script>.wav",
    "/tmp/plain.wav",
};

// Runs the shell once for one page scenario. A test fills in the public fields, calls run(), which
// blocks until the window has closed, and then reads what the page sent with report(). Bindings
// run on worker threads, so the reports and thread list are guarded by mu_ and the window pointer
// is atomic. The harness must be built on the thread that calls run(), because that thread is
// noted as the main one at construction.
class Harness {
 public:
  explicit Harness(std::string scenario) : scenario_(std::move(scenario)) {}

  // Extra data for the page, returned by the Scenario binding with the scenario's name added. It
  // has to stay an object for the name to fit in.
  json scenarioValue = json::object();
  std::vector<Binding> extra;
  // Called once window_ is set, so the hook and whatever it starts may already use window().
  std::function<void(lq::shell::Window&)> onStartup;
  std::vector<std::string> args;
  std::function<void(std::vector<std::string>)> onOpen;
  // Describes the work in progress; an empty string means that nothing is running and the window
  // may close without a question.
  std::function<std::string()> busy;
  std::function<std::string()> unsaved;
  std::function<void()> onClosed;
  // The test closes the window itself rather than on the page's "done".
  bool quitOnDone = true;

  lq::Status run() {
    lq::shell::ShellOptions o;
    o.title = "bridge test";
    o.width = 1000;
    o.height = 700;
    o.page = lq::shell::testPage();
    o.bindings = bindings();
    o.args = args;
    o.onOpen = onOpen;
    o.busy = busy;
    o.unsaved = unsaved;
    o.onClosed = onClosed;
    // The pointer is stored before the test's own hook runs. Bindings and the watchdog read it
    // from here on.
    o.onStartup = [this](const lq::Context&, lq::shell::Window& w) {
      window_ = &w;
      if (onStartup) onStartup(w);
    };
    // A scenario that never reports must not hang the test.
    guint watchdog = g_timeout_add_seconds(
        60,
        [](gpointer p) -> gboolean {
          // The flag goes up before Quit, because run() consults it once the shell has returned.
          // The window can still be null if start-up never got as far as the hook.
          auto* h = static_cast<Harness*>(p);
          h->timedOut = true;
          if (auto* w = h->window_.load()) w->Quit();
          return G_SOURCE_REMOVE;
        },
        this);
    auto status = lq::shell::RunShell(std::move(o));
    // After a timeout the source has already removed itself by returning G_SOURCE_REMOVE, and
    // removing an ID that is gone makes GLib complain.
    if (!timedOut) g_source_remove(watchdog);
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      // The threads are moved out under the lock but joined without it. A thread that still needs
      // mu_, to read a report for instance, could otherwise never finish.
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    return status;
  }

  // Gives a null value when the page sent nothing under that name. Tests therefore check
  // is_object() first and print dump() if that fails.
  json report(const std::string& name) {
    std::lock_guard lock(mu_);
    auto it = reports_.find(name);
    return it == reports_.end() ? json() : it->second;
  }

  std::string dump() {
    std::lock_guard lock(mu_);
    return json(reports_).dump(2);
  }

  // Valid only from the start-up hook onwards; before that the pointer is null and must not be
  // dereferenced.
  lq::shell::Window& window() { return *window_.load(); }

  // Threads started by bindings, joined once the window has closed.
  void spawn(std::function<void()> fn) {
    // Bindings call this from several workers at once, hence the lock.
    std::lock_guard lock(mu_);
    threads_.emplace_back(std::move(fn));
  }

  std::atomic<bool> ranOnMain = false;
  std::atomic<bool> timedOut = false;

 private:
  std::vector<Binding> bindings() {
    std::vector<Binding> b = {
        {"Scenario",
         [this](const json&) -> lq::Result<json> {
           // Works on a copy, so that a call on a worker thread leaves the test's own value
           // untouched.
           json v = scenarioValue;
           v["name"] = scenario_;
           return v;
         }},
        {"Report",
         [this](const json& args) -> lq::Result<json> {
           if (args.size() != 2 || !args[0].is_string()) return lq::fail("Report: want a name and a value");
           std::string name = args[0];
           {
             std::lock_guard lock(mu_);
             // A second report under the same name replaces the first.
             reports_[name] = args[1];
           }
           // Reached after the lock is released and the report stored. "done" ends the run, so the
           // page has to send its results before it.
           if (name == "done" && quitOnDone) window_.load()->Quit();
           return json();
         }},
    };
    for (auto& e : extra) b.push_back(e);
    // Every binding notes whether it ever ran on the main thread.
    for (auto& binding : b) {
      // The original function is moved into the new lambda's capture before the assignment
      // replaces binding.call, so the wrapper calls the original and not itself.
      binding.call = [this, call = std::move(binding.call)](const json& args) {
        if (std::this_thread::get_id() == mainThread_) ranOnMain = true;
        return call(args);
      };
    }
    return b;
  }

  std::string scenario_;
  std::thread::id mainThread_ = std::this_thread::get_id();
  // Written on the main thread at start-up and read by workers, so it is atomic.
  std::atomic<lq::shell::Window*> window_ = nullptr;
  std::mutex mu_;
  std::map<std::string, json> reports_;
  std::vector<std::thread> threads_;
};

TEST(Bridge, CallsResolveWithTheResultOrRejectWithTheMessageText) {
  Harness h("calls");
  std::atomic<int> typedRuns = 0;
  // One binding for each kind of outcome: a value, null, a plain error, an error with a problem,
  // an exception, bytes that are not UTF-8, checked arguments and a slow answer.
  h.extra = {
      {"Echo", [](const json& args) -> lq::Result<json> { return args; }},
      {"Nothing", [](const json&) -> lq::Result<json> { return json(); }},
      {"Fail", [](const json&) -> lq::Result<json> { return lq::fail("disk full: /tmp/x"); }},
      {"FailKind",
       [](const json&) -> lq::Result<json> {
         return lq::fail(lq::Error("write /tmp/x: no space left on device").withProblem(lq::Problem::DiskFull));
       }},
      {"Throw", [](const json&) -> lq::Result<json> { throw std::runtime_error("boom"); }},
      {"Bytes", [](const json&) -> lq::Result<json> { return json("caf\xc3\xa9 \xff"); }},
      {"Typed",
       [&](const json& args) -> lq::Result<json> {
         // Bad arguments are refused before the counter moves, so typedRuns counts only the calls
         // that got through. The pair ("x", 2) gives "x2".
         if (args.size() != 2 || !args[0].is_string() || !args[1].is_number_integer())
           return lq::fail("Typed: arguments do not decode as (string, integer)");
         ++typedRuns;
         return json(args[0].get<std::string>() + std::to_string(args[1].get<int>()));
       }},
      {"Slow",
       [](const json& args) -> lq::Result<json> {
         std::this_thread::sleep_for(std::chrono::milliseconds(args.at(0).get<int>()));
         return json();
       }},
  };
  ASSERT_TRUE(h.run());
  json r = h.report("calls");
  ASSERT_TRUE(r.is_object()) << h.dump();

  // The arguments come back as the array they were sent as, so one comparison covers nesting,
  // empty arrays, fractions, quotes and non-ASCII text in both directions.
  EXPECT_EQ(r["echo"], json::parse(R"({"ok":true,"value":["ünï 🎧 \"q\" \\ </script>",42,-1.5,true,null,{"a":[1,{"b":"c"}]},[]]})"));
  EXPECT_EQ(r["nothing"], json::parse(R"({"ok":true,"value":null})"));
  EXPECT_EQ(r["fail"], json::parse(R"({"ok":false,"error":"disk full: /tmp/x","type":"string"})"));
  // An error with a problem rejects with its message and the problem's name beside it.
  EXPECT_EQ(r["failKind"], json::parse(R"({"ok":false,"error":{"message":"write /tmp/x: no space left on device","kind":"disk_full"},"type":"object"})"));
  // An exception reaches the page with the method's name in front, "Throw: boom", while the
  // returned failure above arrives as its bare text.
  EXPECT_EQ(r["throws"], json::parse(R"({"ok":false,"error":"Throw: boom","type":"string"})"));
  // The bytes c3 a9 are a valid é and survive. The lone ff is not UTF-8 and arrives as the
  // replacement character U+FFFD, without failing the call.
  EXPECT_EQ(r["bytes"], json::parse(R"({"ok":true,"value":"café \ufffd"})"));
  EXPECT_EQ(r["unknown"], json::parse(R"({"ok":false,"error":"unknown method: Nope","type":"string"})"));
  EXPECT_EQ(r["typedBad"],
            json::parse(R"j({"ok":false,"error":"Typed: arguments do not decode as (string, integer)","type":"string"})j"));
  EXPECT_EQ(r["typedGood"], json::parse(R"({"ok":true,"value":"x2"})"));
  // Two Typed calls are checked above, one bad and one good, and just the good one got past the
  // argument check.
  EXPECT_EQ(typedRuns, 1);
  // Messages posted past the runtime lack its key: refused before anything runs.
  EXPECT_EQ(r["objectArgs"]["value"], json::parse(R"({"ok":false,"error":"calls are taken only from the page"})"));
  EXPECT_EQ(r["notText"]["value"], json::parse(R"({"ok":false,"error":"calls are taken only from the page"})"));
  // A slow call holds up neither the window nor the other calls.
  EXPECT_EQ(r["order"], json::parse(R"(["fast","slow"])"));
  EXPECT_EQ(r["manyMatch"], true);
  EXPECT_FALSE(h.ranOnMain);
  // A report that was not sent reads as null, so this holds when the page reported no error of its
  // own.
  EXPECT_EQ(h.report("page-error"), json()) << h.report("page-error");
}

// Calls that block (a probe of a FIFO, say) hold back neither the quick ones nor later
// calls, however many there are.
// 2,000 calls that block wait their turn in a bounded pool; Ping and Cancel answer all
// the while, and a later call runs once the blocked ones are let go.
TEST(Bridge, BlockedCallsHoldBackNoQuickCall) {
  Harness h("starve");
  // Guards blocked and released, which the Block calls share with the quick bindings. The
  // condition variable lets one Release wake all the calls that wait.
  std::mutex mu;
  std::condition_variable cv;
  int blocked = 0;
  bool released = false;
  auto count = [&] {
    std::lock_guard lock(mu);
    return blocked;
  };
  // Reads the process's thread count from the kernel. The prefix "Threads:" is 8 characters long
  // and stoi skips the blank space after it; -1 means that no such line was found.
  auto threads = [] {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    return -1;
  };
  const int bound = static_cast<int>(lq::shell::CallPool::defaultBlockingWorkers());
  // Puts a binding into the quick lane. Block and Echo are left in their default lane, so they
  // compete for the same bounded workers.
  auto quick = [](Binding b) {
    b.lane = lq::shell::Lane::Quick;
    return b;
  };
  h.extra = {
      {"Block", [&](const json&) -> lq::Result<json> {
         // The count only grows. Until Release is called it says how many Block calls have got a
         // worker; the remaining ones are still queued and not counted.
         std::unique_lock lock(mu);
         ++blocked;
         cv.notify_all();
         // Bounded, so a pool that starves fails the test instead of hanging it.
         bool ok = cv.wait_for(lock, 60s, [&] { return released; });
         return json(ok ? "released" : "timed out");
       }},
      quick({"Bound", [&](const json&) -> lq::Result<json> { return json(bound); }}),
      quick({"Blocked", [&](const json&) -> lq::Result<json> { return json(count()); }}),
      quick({"Threads", [&](const json&) -> lq::Result<json> { return json(threads()); }}),
      quick({"Ping", [&](const json&) -> lq::Result<json> { return json({{"pong", true}, {"blocked", count()}}); }}),
      quick({"Cancel", [&](const json&) -> lq::Result<json> { return json({{"blocked", count()}}); }}),
      {"Echo", [](const json& args) -> lq::Result<json> { return args; }},
      quick({"Release", [&](const json&) -> lq::Result<json> {
         std::lock_guard lock(mu);
         released = true;
         cv.notify_all();
         return json();
       }}),
  };
  ASSERT_TRUE(h.run());
  json r = h.report("starve");
  ASSERT_TRUE(r.is_object()) << h.dump();
  // A count equal to the bound shows two things: the pool was full when Ping answered, and no
  // Block call beyond the bound had been started.
  EXPECT_EQ(r["ping"], json({{"pong", true}, {"blocked", bound}}));
  EXPECT_EQ(r["cancel"], json({{"blocked", bound}}));
  // Echo shares the blocked lane, so its answer shows that the lane works on after the release.
  EXPECT_EQ(r["later"], json::array({"later"}));
  // A call that had waited its full 60 seconds would have answered "timed out" instead, so all
  // 2,000 must have seen the release.
  EXPECT_EQ(r["blocks"], json(std::vector<std::string>(2000, "released")));
  // The pool adds at most its bound and its quick lane to the threads there were.
  const int threads0 = r["threads0"].get<int>();
  EXPECT_LE(r["threads"].get<int>(), threads0 + bound + 4) << "threads before: " << threads0;
  // The times are printed for the reader only and are not checked, since they depend on the
  // machine.
  std::printf("with 2,000 calls blocked: Ping %.1f ms, Cancel %.1f ms, %d threads (%d at start)\n",
              r["pingMs"].get<double>(), r["cancelMs"].get<double>(), r["threads"].get<int>(), threads0);
}

// A subframe has no runtime; what it posts to the handler itself is refused.
TEST(Bridge, OnlyThePagesMainFrameCanCall) {
  Harness h("subframe");
  // Counts runs of the binding itself. A refusal alone would not show that nothing had run; a
  // count of zero does.
  std::atomic<int> echoes = 0;
  h.extra = {{"Echo", [&](const json& args) -> lq::Result<json> {
                ++echoes;
                return args;
              }}};
  ASSERT_TRUE(h.run());
  json r = h.report("subframe");
  ASSERT_TRUE(r.is_object()) << h.dump();
  EXPECT_EQ(r["runtime"], false);
  // The handler is there in every frame: the key is what keeps the frame out.
  EXPECT_EQ(r["handler"], true);
  EXPECT_EQ(r["reply"], json::parse(R"({"ok":false,"error":"calls are taken only from the page"})"));
  EXPECT_EQ(echoes, 0);
}

TEST(Bridge, EventsFromTwoThreadsArriveCompleteAndInOrder) {
  Harness h("events");
  // Main-loop turns during the burst: the window must stay responsive.
  struct Ticks {
    // Set by a worker when the burst begins and read by the ticker, hence atomic. The other two
    // fields are touched only on the main thread.
    std::atomic<bool> bursting = false;
    std::int64_t maxGapMs = 0;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  } ticks;
  // The ticker shares the main loop with the window. If delivering events kept the loop busy, its
  // 5 ms turns would come late, and the largest gap records by how much.
  guint ticker = g_timeout_add(
      5,
      [](gpointer p) -> gboolean {
        auto* t = static_cast<Ticks*>(p);
        auto now = std::chrono::steady_clock::now();
        if (t->bursting) {
          t->maxGapMs = std::max<std::int64_t>(
              t->maxGapMs, std::chrono::duration_cast<std::chrono::milliseconds>(now - t->last).count());
        }
        // Updated before the burst as well, so the first gap measured runs from the previous tick
        // and not from the creation of the ticker.
        t->last = now;
        return G_SOURCE_CONTINUE;
      },
      &ticks);
  h.onStartup = [](lq::shell::Window& w) {
    // Before the page exists.
    w.Emit("early", {{"n", 1}});
    w.Emit("early", {{"n", 2}});
  };
  h.extra = {{"Burst", [&](const json& args) -> lq::Result<json> {
                int n = args.at(0).get<int>();
                ticks.bursting = true;
                // Two threads emit n events each, marked with thread and index, so that order can
                // be checked for each thread separately. They run outside the binding so that the
                // call returns while events are still flowing.
                for (int t = 0; t < 2; ++t) {
                  h.spawn([&h, t, n] {
                    for (int i = 0; i < n; ++i) h.window().Emit("burst", {{"t", t}, {"i", i}});
                  });
                }
                return json();
              }}};
  auto status = h.run();
  // Removed before the status is checked: a failed ASSERT leaves the test at once, and the
  // callback points at ticks on this stack.
  g_source_remove(ticker);
  ASSERT_TRUE(status);
  json r = h.report("events");
  ASSERT_TRUE(r.is_object()) << h.dump();
  EXPECT_EQ(r["finished"], true);
  // Two threads with 5,000 events each; a lost or doubled event would change the total.
  EXPECT_EQ(r["count"], 10000);
  EXPECT_EQ(r["perThread"], json::parse("[5000,5000]"));
  EXPECT_EQ(r["ordered"], true);
  // Both events were emitted in the start-up hook, before any listener could exist, so they must
  // have been kept and delivered in order.
  EXPECT_EQ(r["early"], json::parse("[1,2]"));
  std::cout << "10,000 events delivered in " << r["elapsedMs"] << " ms; longest main-loop gap " << ticks.maxGapMs
            << " ms\n";
  // A generous limit: it catches a main loop held up by the burst, not small differences in speed.
  EXPECT_LT(ticks.maxGapMs, 1000);
}

TEST(Bridge, DropsReachThePageOnlyOnDropTargets) {
  Harness h("drops");
  h.extra = {
      {"DragAt", [&](const json& a) -> lq::Result<json> {
         // The coordinates come from the page, which knows where its targets lie. JSON numbers
         // convert to int here, and a missing argument makes at() throw.
         test_seam::DeliverDragMotion(h.window(), a.at(0), a.at(1));
         return json();
       }},
      {"Leave", [&](const json&) -> lq::Result<json> {
         test_seam::DeliverDragLeave(h.window());
         return json();
       }},
      {"DropAt", [&](const json& a) -> lq::Result<json> {
         test_seam::DeliverDrop(h.window(), a.at(0), a.at(1), kDroppedPaths);
         return json();
       }},
  };
  ASSERT_TRUE(h.run());
  json r = h.report("drops");
  ASSERT_TRUE(r.is_object()) << h.dump();
  // With the pointer over a child, the marking must go to the outermost element of the target; the
  // next check makes sure that the child itself did not get it.
  EXPECT_EQ(r["markedOverChild"], true);
  EXPECT_EQ(r["childUnmarked"], true);
  EXPECT_EQ(r["unmarkedOutside"], true);
  EXPECT_EQ(r["markedAgain"], true);
  EXPECT_EQ(r["unmarkedOnLeave"], true);
  EXPECT_EQ(r["unmarkedAfterDrop"], true);
  json want = json::array({{{"x", 120}, {"y", 130}, {"paths", kDroppedPaths}}});
  // Exactly one entry, with the paths unchanged. A drop that reached the hook from outside a
  // target would show up as another.
  EXPECT_EQ(r["drops"], want);
}

// A real XDND drag from another X client onto the window, driven with xdotool: the drop
// goes through GTK's signals into the shell's drop path, and WebKit never takes it.
TEST(Bridge, ARealDragFromAnotherProgramReachesThePage) {
  Harness h("realdrop");
  std::string xdotoolOutput;
  h.extra = {{"StartDrag", [&](const json&) -> lq::Result<json> {
                // The drag takes seconds, so it runs on a thread of its own and the call returns
                // to the page. run() joins that thread, so xdotoolOutput is complete when the test
                // reads it.
                h.spawn([&] {
                  auto ctx = lq::Context::background();
                  std::vector<std::string> args = {"1080", "850"};
                  args.insert(args.end(), kDroppedPaths.begin(), kDroppedPaths.end());
                  auto source = lq::Child::start(ctx, LQ_TEST_DRAG_SOURCE, args, lq::ChildOutput::Discard);
                  if (!source) {
                    xdotoolOutput = source.error().message();
                    return;
                  }
                  // Waits until the source's window is visible, for at most 10 seconds, because
                  // pressing the button before that would hit nothing.
                  auto found = lq::runCombined(
                      ctx, "timeout", {"10", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^drag source$"});
                  // The press at 1160,890 lies outside the 1000 by 700 window. A drag begins only
                  // after movement with the button held, so the pointer first goes 10 pixels each
                  // way, then on in stages. The release at screen position 120,130 is expected as
                  // the same numbers in the page, so the view must start at the screen's corner.
                  auto drag = lq::runCombined(ctx, "xdotool",
                                              {"mousemove", "1160", "890", "mousedown", "1", "sleep", "0.2",
                                               "mousemove", "1150", "880", "sleep", "0.2", "mousemove", "700", "500",
                                               "sleep", "0.2", "mousemove", "130", "140", "sleep", "0.2", "mousemove",
                                               "120", "130", "sleep", "0.5", "mouseup", "1", "sleep", "0.5"});
                  xdotoolOutput = found.output + drag.output;
                });
                return json();
              }}};
  ASSERT_TRUE(h.run());
  json r = h.report("realdrop");
  ASSERT_TRUE(r.is_object()) << h.dump();
  json want = json::array({{{"x", 120}, {"y", 130}, {"paths", kDroppedPaths}}});
  EXPECT_EQ(r["drops"], want) << xdotoolOutput;
  // The page noted no drag events of its own, which it would have if WebKit had handled the drag.
  EXPECT_EQ(r["domEvents"], json::array());
  EXPECT_EQ(r["everMarked"], true);
  EXPECT_EQ(r["marked"], false);
  // Dropping a file on a web view can open it in place of the page; the address shows that this
  // did not happen.
  EXPECT_EQ(r["location"], "app://main/");
}

TEST(Bridge, ThePageCannotLeaveOrReachOtherOrigins) {
  httplib::Server server;
  std::mutex hitsMu;
  std::vector<std::string> hits;
  // Takes a GET for any path and records it. The handler runs on the server's own threads, hence
  // the mutex.
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(hitsMu);
    hits.push_back(req.path);
    res.set_content("<p>elsewhere</p>", "text/html");
  });
  // Binding comes before the thread starts, so the port is known when the scenario is given it and
  // early connections have a socket to reach.
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });

  Harness h("navigation");
  h.scenarioValue = {{"port", port}};
  // The status is kept and checked only after the server thread is joined. An ASSERT that left the
  // test earlier would destroy a joinable std::thread, which ends the program.
  auto status = h.run();
  server.stop();
  serving.join();
  ASSERT_TRUE(status);

  json r = h.report("navigation");
  ASSERT_TRUE(r.is_object()) << "the page did not survive its navigation attempts\n" << h.dump();
  EXPECT_EQ(r["location"], "app://main/");
  // The policy of the first file is the reference for the others: its beginning is checked on its
  // own, and then all three served files must carry the same text.
  const std::string csp = r["served"][0][2].is_string() ? r["served"][0][2].get<std::string>() : "";
  EXPECT_TRUE(csp.starts_with("default-src 'self'")) << csp;
  // Each entry is status, type and policy. The fourth request gets no response at all and is
  // reported as "failed".
  EXPECT_EQ(r["served"], json({{200, "text/html", csp}, {200, "text/javascript", csp}, {200, "text/css", csp}, "failed"}));
  EXPECT_EQ(r["fetchBlocked"], true);
  EXPECT_EQ(r["imageBlocked"], true);
  EXPECT_EQ(r["popup"], "refused");
  EXPECT_EQ(r["platform"], "linux");
  EXPECT_EQ(r["frozen"], true);
  std::lock_guard lock(hitsMu);
  // Blocked results in the page are not enough, since a request could go out and only its answer
  // be withheld. The empty list shows that none arrived here.
  EXPECT_TRUE(hits.empty()) << "requests reached another origin: " << json(hits).dump();
}

// Drives GTK's own file chooser (the fallback of GtkFileChooserNative without a portal)
// from the main loop, as a user would.
struct DialogDriver {
  lq::shell::Window* window = nullptr;
  std::string dir;
  // How many different dialogs have appeared, which decides what happens to the current one: 1
  // picks one file, 2 picks both, 3 is cancelled and 4 is left open while the window closes.
  int seen = 0;
  GtkWidget* current = nullptr;
  // The selection to make before accepting, in sorted order, because selected() sorts what it
  // returns. It is empty for the third and fourth dialog.
  std::vector<std::string> want;
  json dialogs = json::array();
  std::string mainThreadError;
  // Set when the window has been told to close, so that a later tick does not ask again.
  bool quit = false;

  // Looks through the program's top-level windows; null means that no chooser is showing. The
  // widget is not owned by the caller, and only the list is freed.
  static GtkWidget* visibleChooser() {
    GtkWidget* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
        found = GTK_WIDGET(l->data);
    }
    g_list_free(tops);
    return found;
  }

  static json describe(GtkWidget* d) {
    json filters = json::array();
    GSList* list = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(d));
    for (GSList* l = list; l; l = l->next) {
      // GTK 3 has no getter for a filter's patterns, so they are read from its variant form: a
      // name and an array of pairs of rule kind and pattern.
      GVariant* v = gtk_file_filter_to_gvariant(GTK_FILE_FILTER(l->data));
      const char* name = nullptr;
      GVariantIter* rules = nullptr;
      g_variant_get(v, "(&sa(us))", &name, &rules);
      json patterns = json::array();
      guint32 kind;
      const char* pattern;
      while (g_variant_iter_next(rules, "(u&s)", &kind, &pattern)) patterns.push_back(pattern);
      g_variant_iter_free(rules);
      // The name points into v, so it has to be copied into the JSON before v is released.
      filters.push_back({name, patterns});
      g_variant_unref(v);
    }
    g_slist_free(list);
    return {{"title", gtk_window_get_title(GTK_WINDOW(d))},
            {"multiple", static_cast<bool>(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(d)))},
            {"filters", filters}};
  }

  static std::vector<std::string> selected(GtkWidget* d) {
    std::vector<std::string> out;
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
    for (GSList* l = names; l; l = l->next) out.emplace_back(static_cast<char*>(l->data));
    // Here the names belong to the caller too, unlike the filters above, where only the list is
    // freed.
    g_slist_free_full(names, g_free);
    std::sort(out.begin(), out.end());
    return out;
  }

  // The folder holds exactly the two files, so "all" is both of them; selecting them one
  // by one keeps only the last.
  void select(GtkWidget* d, bool first) {
    // One file can be selected by name at once. For several, the first call only opens the folder,
    // and later ticks select everything in it. With nothing wanted the dialog is left alone.
    if (want.size() == 1) {
      gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(d), want[0].c_str());
    } else if (want.size() > 1 && first) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), dir.c_str());
    } else if (want.size() > 1) {
      gtk_file_chooser_select_all(GTK_FILE_CHOOSER(d));
    }
  }

  // Called every 50 ms on the main loop and takes one small step each time without waiting. A new
  // dialog is described and its selection begun; on later ticks the same dialog is answered, or
  // its selection tried again.
  gboolean tick() {
    if (!window) return G_SOURCE_CONTINUE;
    // Tried once, since the text is not empty afterwards. A blocking wait on the main thread would
    // stop the very loop that has to answer the dialog, so an error is expected.
    if (mainThreadError.empty()) {
      auto r = window->OpenFileDialog({"on the main thread", {}, false});
      mainThreadError = r ? "it opened" : r.error().message();
    }
    GtkWidget* d = visibleChooser();
    if (!d) return G_SOURCE_CONTINUE;
    if (d != current) {
      current = d;
      dialogs.push_back(describe(d));
      ++seen;
      want.clear();
      if (seen == 1) want = {dir + "/a.mp3"};
      if (seen == 2) want = {dir + "/a.mp3", dir + "/b c.wav"};
      select(d, true);
      return G_SOURCE_CONTINUE;
    }
    if (seen == 3) {
      gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
    } else if (seen == 4 && !quit) {
      // The window closes while a worker waits on the dialog.
      quit = true;
      window->Quit();
    } else if (selected(d) == want) {
      // Accepted only when the chooser itself reports exactly the wanted files, so a folder that
      // loads slowly costs more ticks but does not give a wrong answer.
      gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
    } else {
      // The folder loads asynchronously and may drop a selection made before: again.
      select(d, false);
    }
    return G_SOURCE_CONTINUE;
  }
};

TEST(Bridge, TheOpenDialogShowsTitleFiltersAndReturnsTheChoice) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a string literal.
  char tmpl[] = "/tmp/lq-dialog-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  // A destructor does the clean-up, so the folder also goes when an ASSERT leaves the test early.
  struct RemoveOnExit {
    std::string dir;
    ~RemoveOnExit() { std::filesystem::remove_all(dir); }
  } removeOnExit{dir};
  std::ofstream(dir + "/a.mp3") << "x";
  std::ofstream(dir + "/b c.wav") << "x";

  Harness h("dialog");
  DialogDriver driver;
  driver.dir = dir;
  std::mutex lastMu;
  std::condition_variable lastCv;
  // Holds the result of the fourth Pick. The page cannot report it, because the window is closing
  // by then, so the worker leaves it here and signals lastCv.
  std::optional<lq::Result<std::vector<std::string>>> last;
  std::atomic<int> picks = 0;
  h.onStartup = [&](lq::shell::Window& w) { driver.window = &w; };
  h.extra = {{"Pick", [&](const json& a) -> lq::Result<json> {
                bool multiple = a.at(0).get<bool>();
                auto r = h.window().OpenFileDialog(
                    {multiple ? "Pick several" : "Pick one", {{"Media files", "*.mp3; *.wav"}, {"All files", "*"}},
                     multiple});
                if (++picks == 4) {
                  std::lock_guard lock(lastMu);
                  last = r;
                  lastCv.notify_all();
                }
                if (!r) return lq::fail(r.error());
                // The chooser promises no order for several files, so they are sorted before the
                // page compares or reports them.
                std::sort(r->begin(), r->end());
                return json(*r);
              }}};
  guint ticker = g_timeout_add(
      50, [](gpointer p) { return static_cast<DialogDriver*>(p)->tick(); }, &driver);
  auto status = h.run();
  g_source_remove(ticker);
  ASSERT_TRUE(status);

  json r = h.report("dialog");
  ASSERT_TRUE(r.is_object()) << h.dump();
  EXPECT_EQ(r["one"], json({{"ok", true}, {"value", {dir + "/a.mp3"}}}));
  EXPECT_EQ(r["many"], json({{"ok", true}, {"value", {dir + "/a.mp3", dir + "/b c.wav"}}}));
  // Cancelling is not an error: the call succeeds with an empty list.
  EXPECT_EQ(r["canceled"], json::parse(R"({"ok":true,"value":[]})"));
  json filters = json::parse(R"([["Media files",["*.mp3","*.wav"]],["All files",["*"]]])");
  ASSERT_GE(driver.dialogs.size(), 3u) << driver.dialogs.dump();
  EXPECT_EQ(driver.dialogs[0], json({{"title", "Pick one"}, {"multiple", false}, {"filters", filters}}));
  EXPECT_EQ(driver.dialogs[1], json({{"title", "Pick several"}, {"multiple", true}, {"filters", filters}}));
  EXPECT_EQ(driver.mainThreadError, "the open dialog cannot be shown from the main thread");

  // The worker left waiting when the window closed is released, not stuck.
  std::unique_lock lock(lastMu);
  // The released worker may still be on its way when run() returns, so the test gives it up to 5
  // seconds.
  ASSERT_TRUE(lastCv.wait_for(lock, 5s, [&] { return last.has_value(); }));
  ASSERT_FALSE(*last);
  EXPECT_EQ(last->error().message(), "the window is closed");
}

// The save dialog offers the name and formats it was given and answers the chosen path
// and format; the folder dialog answers a folder. Driven as a user would, as above.
TEST(Bridge, TheSaveAndFolderDialogsAnswerTheChoice) {
  char tmpl[] = "/tmp/lq-save-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  struct RemoveOnExit {
    std::string dir;
    ~RemoveOnExit() { std::filesystem::remove_all(dir); }
  } removeOnExit{dir};

  // Handles three dialogs in turn: a save that is accepted, a save that is cancelled and a folder
  // choice that is accepted. Each is described and set up on the tick that first sees it and
  // answered on the next.
  struct Driver {
    std::string dir;
    int seen = 0;
    GtkWidget* current = nullptr;
    json dialogs = json::array();
    gboolean tick() {
      GtkWidget* d = DialogDriver::visibleChooser();
      if (!d) return G_SOURCE_CONTINUE;
      GtkFileChooser* c = GTK_FILE_CHOOSER(d);
      if (d != current) {
        current = d;
        ++seen;
        json seenNow = DialogDriver::describe(d);
        // Choosing several files is not part of this test, so the entry is dropped and the
        // expected values need not name it.
        seenNow.erase("multiple");
        seenNow["action"] = static_cast<int>(gtk_file_chooser_get_action(c));
        if (gtk_file_chooser_get_action(c) == GTK_FILE_CHOOSER_ACTION_SAVE) {
          char* name = gtk_file_chooser_get_current_name(c);
          seenNow["name"] = name ? name : "";
          g_free(name);
          GSList* all = gtk_file_chooser_list_filters(c);
          // The position of the preselected filter in the list, or -1 if none of the listed ones
          // is set. Format 1 in the options should show up as 1.
          seenNow["initialFilter"] = g_slist_index(all, gtk_file_chooser_get_filter(c));
          seenNow["overwriteAsks"] = static_cast<bool>(gtk_file_chooser_get_do_overwrite_confirmation(c));
          // The user picks the third format.
          if (seen == 1) gtk_file_chooser_set_filter(c, GTK_FILE_FILTER(g_slist_nth_data(all, 2)));
          g_slist_free(all);
        } else {
          // Moves the folder chooser to the test's folder, which is then the answer when it is
          // accepted without a further selection.
          gtk_file_chooser_set_current_folder(c, dir.c_str());
        }
        dialogs.push_back(std::move(seenNow));
        return G_SOURCE_CONTINUE;
      }
      // Only the second dialog is cancelled, so the page sees both outcomes of saving.
      gtk_dialog_response(GTK_DIALOG(d), seen == 2 ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_ACCEPT);
      return G_SOURCE_CONTINUE;
    }
  } driver{dir};

  Harness h("savedialog");
  h.extra = {{"Save",
              [&](const json&) -> lq::Result<json> {
                auto r = h.window().SaveFileDialog({"Save transcript as",
                                                    dir,
                                                    "Réunion d'équipe, été (final).srt",
                                                    {{"Plain text", "*.txt"}, {"SRT subtitles", "*.srt"}, {"PDF", "*.pdf"}},
                                                    1});
                if (!r) return lq::fail(r.error());
                // Format is an index into the formats given above. The driver switches from 1 to
                // the third entry, so 2 comes back, while the name keeps its .srt ending.
                return json{{"path", r->Path}, {"format", r->Format}};
              }},
             {"Folder", [&](const json&) -> lq::Result<json> {
                auto r = h.window().FolderDialog("Save transcripts to");
                if (!r) return lq::fail(r.error());
                return json(*r);
              }}};
  guint ticker = g_timeout_add(
      50, [](gpointer p) { return static_cast<Driver*>(p)->tick(); }, &driver);
  auto status = h.run();
  g_source_remove(ticker);
  ASSERT_TRUE(status);

  json r = h.report("savedialog");
  ASSERT_TRUE(r.is_object()) << h.dump();
  // In the folder it was given (the chooser shows it only once loaded), as named.
  EXPECT_EQ(r["saved"], json({{"ok", true}, {"value", {{"path", dir + "/Réunion d'équipe, été (final).srt"}, {"format", 2}}}}));
  // Cancelling a save also succeeds, and the empty path is what tells it from a choice; format 0
  // alone would be a valid index.
  EXPECT_EQ(r["canceled"], json({{"ok", true}, {"value", {{"path", ""}, {"format", 0}}}}));
  EXPECT_EQ(r["folder"], json({{"ok", true}, {"value", dir}}));
  ASSERT_EQ(driver.dialogs.size(), 3u) << driver.dialogs.dump();
  const json filters = json::parse(R"([["Plain text",["*.txt"]],["SRT subtitles",["*.srt"]],["PDF",["*.pdf"]]])");
  EXPECT_EQ(driver.dialogs[0], json({{"title", "Save transcript as"},
                                     {"filters", filters},
                                     {"action", GTK_FILE_CHOOSER_ACTION_SAVE},
                                     {"name", "Réunion d'équipe, été (final).srt"},
                                     {"initialFilter", 1},
                                     {"overwriteAsks", true}}));
  EXPECT_EQ(driver.dialogs[2]["title"], "Save transcripts to");
  EXPECT_EQ(driver.dialogs[2]["action"], GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
}

// What "Open With" or a terminal starts the program with: the files reach the open hook
// once, after the start-up hook, with relative names made absolute against the working
// folder and locations that are no local file left out.
TEST(Bridge, FilesOnTheCommandLineReachTheOpenHook) {
  Harness h("none");
  // The first entry is the program's name, as in argv, and is not taken for a file.
  h.args = {"lq-test", "rel name.mp3", "/abs/b.wav", "https://example.invalid/c.mp3", "file:///abs/d%20e.ogg",
            "sub/../f.flac"};
  std::atomic<bool> started = false;
  h.onStartup = [&](lq::shell::Window&) { started = true; };
  // One entry for each call of the hook, so the comparison below also fails if the files arrive in
  // several calls.
  std::vector<std::vector<std::string>> opened;
  bool startedBeforeOpen = false;
  h.onOpen = [&](std::vector<std::string> paths) {
    startedBeforeOpen = started;
    opened.push_back(std::move(paths));
  };
  ASSERT_TRUE(h.run());
  const std::string cwd = std::filesystem::current_path().string();
  // Four of the five arguments remain: the https address is left out, %20 in the file address
  // becomes a space, and sub/../f.flac is reduced to f.flac in the working folder.
  EXPECT_EQ(opened, (std::vector<std::vector<std::string>>{
                        {cwd + "/rel name.mp3", "/abs/b.wav", "/abs/d e.ogg", cwd + "/f.flac"}}));
  EXPECT_TRUE(startedBeforeOpen);
}

// Closing the window, or the quit action (Ctrl+Q), while work runs asks first; keeping
// on working leaves the window as it was, quitting closes it and only then stops the
// work. With nothing running it closes at once.
TEST(Bridge, ClosingWhileWorkRunsAsksFirst) {
  // Plays the user in steps, one for each tick that finds what it waits for: close the window,
  // keep working, use the quit action, quit anyway. Step 4 means that the whole sequence ran; a
  // step whose window or dialog does not appear simply waits.
  struct Driver {
    int step = 0;
    std::string running = "1 transcription and 1 download are in progress";
    std::vector<json> asked;
    bool windowGoneBeforeClosed = false;
    int closedCalls = 0;
    std::string accels;

    // Finds either the visible question or the main window, which is known by the title
    // Harness::run gives it. A window without a title counts as having an empty one.
    static GtkWidget* find(bool dialog) {
      GtkWidget* found = nullptr;
      GList* tops = gtk_window_list_toplevels();
      for (GList* l = tops; l; l = l->next) {
        auto* w = GTK_WIDGET(l->data);
        if (!gtk_widget_get_visible(w)) continue;
        if (dialog ? GTK_IS_MESSAGE_DIALOG(w) : std::string(gtk_window_get_title(GTK_WINDOW(w)) ?: "") == "bridge test")
          found = w;
      }
      g_list_free(tops);
      return found;
    }
    json describe(GtkWidget* d) {
      // The strings come back as copies that belong to the caller, so both are freed once they are
      // in the JSON.
      gchar *text = nullptr, *secondary = nullptr;
      g_object_get(d, "text", &text, "secondary-text", &secondary, nullptr);
      json buttons = json::array();
      // The buttons are looked up by response and not by position, so the order here is fixed
      // however the desktop arranges them.
      for (int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_ACCEPT}) {
        GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), response);
        buttons.push_back(b ? gtk_button_get_label(GTK_BUTTON(b)) : "");
      }
      json j = {{"text", text ? text : ""}, {"secondary", secondary ? secondary : ""}, {"buttons", buttons}};
      g_free(text);
      g_free(secondary);
      return j;
    }
    gboolean tick() {
      GtkWidget* window = find(false);
      GtkWidget* dialog = find(true);
      switch (step) {
        case 0:  // the close button
          if (!window) return G_SOURCE_CONTINUE;
          gtk_window_close(GTK_WINDOW(window));
          step = 1;
          break;
        case 1:  // keep working
          if (!dialog) return G_SOURCE_CONTINUE;
          asked.push_back(describe(dialog));
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
          step = 2;
          break;
        case 2: {  // Ctrl+Q
          // Goes on only when the question has gone and the window is still visible, which is the
          // proof that keeping on working left it open.
          if (dialog || !window) return G_SOURCE_CONTINUE;
          GApplication* app = g_application_get_default();
          gchar** a = gtk_application_get_accels_for_action(GTK_APPLICATION(app), "app.quit");
          for (gchar** p = a; p && *p; ++p) accels += *p;
          g_strfreev(a);
          // Activates the action by name, as the shortcut would, without faking a key press. That
          // the shortcut leads here is covered by the accelerators collected above.
          g_action_group_activate_action(G_ACTION_GROUP(app), "quit", nullptr);
          step = 3;
          break;
        }
        case 3:  // quit anyway
          if (!dialog) return G_SOURCE_CONTINUE;
          asked.push_back(describe(dialog));
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
          step = 4;
          // The source removes itself after the last step, so the test may remove the ticker only
          // while step is below 4.
          return G_SOURCE_REMOVE;
      }
      return G_SOURCE_CONTINUE;
    }
  } driver;

  Harness h("idle");
  // The page's "done" must not close the window here, since closing it is what the driver tests.
  h.quitOnDone = false;
  h.busy = [&] { return driver.running; };
  h.onClosed = [&] {
    ++driver.closedCalls;
    // Looks for the window from inside the hook: finding none shows that the work is stopped only
    // after the window has gone.
    driver.windowGoneBeforeClosed = Driver::find(false) == nullptr;
  };
  guint ticker = g_timeout_add(50, [](gpointer p) { return static_cast<Driver*>(p)->tick(); }, &driver);
  ASSERT_TRUE(h.run());
  if (driver.step < 4) g_source_remove(ticker);
  ASSERT_EQ(driver.step, 4);
  const json question = {
      {"text", "Quit bridge test?"},
      {"secondary", "1 transcription and 1 download are in progress. Quitting stops them."},
      {"buttons", {"_Keep Working", "_Quit Anyway"}}};
  // Both ways of closing must lead to the same question, with the same text and buttons.
  EXPECT_EQ(driver.asked, (std::vector<json>{question, question}));
  EXPECT_EQ(driver.accels, "<Primary>q");
  EXPECT_EQ(driver.closedCalls, 1);
  EXPECT_TRUE(driver.windowGoneBeforeClosed);

  // Nothing running: no question.
  Driver idle;
  idle.running = "";
  Harness h2("idle");
  h2.quitOnDone = false;
  h2.busy = [&] { return idle.running; };
  guint ticker2 = g_timeout_add(50, [](gpointer p) { return static_cast<Driver*>(p)->tick(); }, &idle);
  ASSERT_TRUE(h2.run());
  // With no question to answer, the driver stays at step 1 and its source is still there, so it is
  // removed without a check.
  g_source_remove(ticker2);
  // The first close request was enough: the step moved on to 1 and no dialog came to take it
  // further.
  EXPECT_EQ(idle.step, 1);
  EXPECT_TRUE(idle.asked.empty());

  // Unsaved corrections ask too, alone or after what runs.
  const std::string unsaved = "Corrections to 1 transcript are not saved.";
  // With nothing running, the unsaved text stands alone. With one download it follows after an
  // empty line, and the sentence before it says "stops it", where the two jobs above gave "stops
  // them".
  for (const auto& [running, secondary] :
       {std::pair<std::string, std::string>{"", unsaved},
        {"1 download is in progress", "1 download is in progress. Quitting stops it.\n\n" + unsaved}}) {
    Driver d;
    d.running = running;
    Harness h3("idle");
    h3.quitOnDone = false;
    h3.busy = [&] { return d.running; };
    h3.unsaved = [&] { return unsaved; };
    guint t = g_timeout_add(50, [](gpointer p) { return static_cast<Driver*>(p)->tick(); }, &d);
    ASSERT_TRUE(h3.run());
    if (d.step < 4) g_source_remove(t);
    ASSERT_EQ(d.step, 4);
    // One question for the close button and one for the quit action, so unsaved corrections hold
    // up both ways out.
    ASSERT_EQ(d.asked.size(), 2u);
    EXPECT_EQ(d.asked[0]["secondary"], secondary);
  }
}

}  // namespace

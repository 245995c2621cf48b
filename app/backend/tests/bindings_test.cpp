/*
 * Drives the backend as the page does: by method name and a JSON array of arguments, through the
 * functions Bindings returns. The fixture starts an App over a scripted engine and an in-memory
 * shell and keeps those functions in a table that call looks up. The tests then compare the bound
 * names with the contract, and check that bad arguments are refused before any work starts and
 * that results and errors come back in their JSON form. A last test uses an App on which Startup
 * was not called.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <map>
#include <set>

#include "app/backend/app.hpp"
#include "app/backend/contract.hpp"
#include "app/backend/test_seam.hpp"
#include "app/backend/tests/support.hpp"

namespace lq::backend::test {
namespace {

// Member order matters: App's state keeps references to engine, resolver and ffmpeg, and App emits
// to shell, so app is declared after them and destroyed before them.
class BindingsTest : public testing::Test {
 protected:
  BindingsTest() : fake(tmp.path()), app(engine, resolver, ffmpeg) {
    app.Startup(Context::background(), shell);
    for (auto& b : Bindings(app)) table.emplace(b.name, b.call);
  }
  // Runs before any member is destroyed. Workers are joined first, so engine.calls() can no longer
  // grow when it is read as the number of runs to wait for.
  ~BindingsTest() override {
    test_seam::WaitIdle(app);
    engine.waitFinished(engine.calls());
  }

  // An unknown name gives an error value instead of a throw, so a mistyped method shows up as a
  // failed expectation with its name in the message.
  Result<json> call(const std::string& name, const json& args) {
    auto it = table.find(name);
    if (it == table.end()) return fail("no such method " + name);
    return it->second(args);
  }

  TempDir tmp;
  FakeTools fake;
  ScriptedEngine engine;
  tools::Resolver resolver;
  media::FFmpeg ffmpeg{resolver};
  MemoryShell shell;
  App app;
  std::map<std::string, shell::BoundMethod> table;
};

// Multisets, because a method bound twice must fail too. The fixture's table would hide it:
// emplace keeps the first entry of a name and drops the second.
TEST_F(BindingsTest, ExactlyTheContractsMethods) {
  std::multiset<std::string> bound, listed;
  for (auto& b : Bindings(app)) bound.insert(b.name);
  for (const auto* m : contract::methods) listed.insert(std::string(m->name));
  EXPECT_EQ(bound, listed);
}

TEST_F(BindingsTest, UndecodableArgumentsRejectBeforeTheOperationRuns) {
  struct Case {
    const char* method;
    json args;
    const char* message;
  };
  // Messages go from the outside in: method, argument counted from 1, then field. A job with
  // translate set to 1 gives "StartTranscription: argument 1: translate: expected a boolean".
  const Case cases[] = {
      {"StartTranscription", json::array(), "StartTranscription: expected 1 argument, got 0"},
      {"StartTranscription", json::array({"/a.mp3"}), "StartTranscription: argument 1: expected an object"},
      {"StartTranscription", json::array({{{"translate", 1}}}),
       "StartTranscription: argument 1: translate: expected a boolean"},
      {"StartTranscription", json::array({json::object(), json::object()}),
       "StartTranscription: expected 1 argument, got 2"},
      {"StartTranscription", json::object(), "StartTranscription: arguments must be a JSON array"},
      {"CancelTranscription", json::array({5}), "CancelTranscription: argument 1: expected a string"},
      {"ProbeMedia", json::array({true}), "ProbeMedia: argument 1: expected a string"},
      {"DownloadModel", json::array({json::array({"tiny"})}), "DownloadModel: argument 1: expected a string"},
      {"CancelModelDownload", json::array(), "CancelModelDownload: expected 1 argument, got 0"},
      {"RevealInFinder", json::array({json::object()}), "RevealInFinder: argument 1: expected a string"},
      {"PickMediaFiles", json::array({1}), "PickMediaFiles: expected 0 arguments, got 1"},
      {"PickMediaFile", json::array({"x"}), "PickMediaFile: expected 0 arguments, got 1"},
      {"Ping", json::array({"x"}), "Ping: expected 0 arguments, got 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto r = call(c.method, c.args);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.message);
  }
  // A refusal must leave no trace: no engine run, no registered job or download, no dialog and no
  // event.
  EXPECT_EQ(engine.calls(), 0);
  EXPECT_EQ(app.runningJobs(), 0u);
  EXPECT_EQ(app.runningDownloads(), 0u);
  EXPECT_TRUE(shell.dialogs().empty());
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(BindingsTest, ResultsAndRejectionsAreEncoded) {
  // Each run reports one error and returns, so the job ends in transcribe:error without real
  // media.
  engine.script = [](const Context&, const engine::Queues& q) { q.errors->send(Error("no input")); };

  // The key "x" belongs to no field; the call must still succeed, so unknown keys are ignored.
  auto id = call("StartTranscription", json::array({{{"inputPath", "/a.mp3"}, {"translate", true}, {"x", 1}}}));
  ASSERT_TRUE(id.has_value()) << id.error().message();
  ASSERT_TRUE(id->is_string());
  EXPECT_TRUE(RE2::FullMatch(id->get<std::string>(), "[0-9a-f-]{36}"));
  ASSERT_TRUE(shell.waitUntil([&](const auto& evs) { return hasFinal(evs, "jobId", id->get<std::string>()); }));
  // The final event can arrive while the worker is still finishing; joining it first lets
  // checkJobEvents see the complete list.
  test_seam::WaitIdle(app);
  EXPECT_EQ(checkJobEvents(shell, id->get<std::string>()), "transcribe:error");
  ASSERT_TRUE(engine.lastJob().has_value());
  EXPECT_EQ(engine.lastJob()->InputPath, "/a.mp3");
  EXPECT_TRUE(engine.lastJob()->Translate);

  EXPECT_EQ(call("Ping", json::array()), json("pong"));
  EXPECT_EQ(call("CancelTranscription", json::array({"no-such-job"})), json(nullptr));
  EXPECT_EQ(call("CancelModelDownload", json::array({"tiny"})), json(nullptr));
  EXPECT_EQ(call("ListModels", json::array()), json::array({"tiny"}));
  EXPECT_EQ(call("PickMediaFile", json::array()), json(""));
  EXPECT_EQ(call("PickMediaFiles", json::array()), json::array());

  auto probe = call("ProbeMedia", json::array({writeMedia(tmp.path(), "a.mp3")}));
  ASSERT_TRUE(probe.has_value()) << probe.error().message();
  EXPECT_EQ((*probe)["durationMs"], 10000);

  // A rejection is the operation's own message text, nothing added.
  auto reveal = call("RevealInFinder", json::array({"   "}));
  ASSERT_FALSE(reveal.has_value());
  EXPECT_EQ(reveal.error().message(), "no path to reveal");
  auto dl = call("DownloadModel", json::array({"nope"}));
  ASSERT_FALSE(dl.has_value());
  EXPECT_EQ(dl.error().message(), "unknown model: nope");

  auto catalog = call("ModelCatalog", json::array());
  ASSERT_TRUE(catalog.has_value());
  // The built-in catalogue, since this test sets none of its own: adding a model changes this 7,
  // and adding a field to ModelInfo changes the 5 below.
  ASSERT_EQ(catalog->size(), 7u);
  EXPECT_EQ((*catalog)[0].size(), 5u);
  auto del = call("DeleteModel", json::array({"base"}));
  ASSERT_FALSE(del.has_value());
  EXPECT_EQ(del.error().message(), "base is not installed");
}

// Without Startup, State::context() and window() throw std::logic_error. The binding has to turn
// that into a rejection prefixed with the method's name, not let it escape to the caller.
TEST(BindingsBeforeStartup, RejectInsteadOfCrashing) {
  ScriptedEngine engine;
  tools::Resolver resolver;
  media::FFmpeg ffmpeg{resolver};
  App app(engine, resolver, ffmpeg);
  for (auto& b : Bindings(app)) {
    if (b.name != "StartTranscription" && b.name != "PickMediaFiles") continue;
    auto r = b.call(b.name == "StartTranscription" ? json::array({json::object()}) : json::array());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), b.name + ": backend not started");
  }
  EXPECT_EQ(engine.calls(), 0);
}

}  // namespace
}  // namespace lq::backend::test

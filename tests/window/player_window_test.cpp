// The real program's parts in a real WebKitGTK window under Xvfb: the embedded page, the
// backend with the real ffmpeg and whisper and a generated model, GStreamer playing a
// spoken file through the media server. A driver thread acts as the user — real X clicks
// through xdotool — and reads the page's state through the shell's test seam. A private
// session bus with a stand-in notification server shows what the desktop would be told.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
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
#include "platform/gtk_shell/test_seam.hpp"
#include "platform/process.hpp"
#include "tests/common.hpp"
#include "tests/window/driver.hpp"

namespace lq {
namespace {

using namespace std::chrono_literals;

// The window as the program opens it, on this app; `opened` is kept once it starts.
shell::ShellOptions appOptions(backend::App& app, std::promise<shell::Window*>& opened) {
  shell::ShellOptions opts;
  opts.applicationId = "io.github.lumenquill.Lumenquill";
  opts.title = "Lumenquill";
  opts.width = 1100;
  opts.height = 750;
  opts.page = shell::appPage();
  opts.bindings = backend::Bindings(app);
  opts.onStartup = [&app, &opened](const Context& ctx, shell::Window& w) {
    app.Startup(ctx, w);
    opened.set_value(&w);
  };
  opts.mediaFile = [&app](std::string_view h) { return app.MediaFile(h); };
  opts.onDrop = [&app](const std::vector<std::string>& paths) { app.OfferFiles(paths); };
  return opts;
}
using nlohmann::json;

// A session bus of our own, so the application registers and notifies there.
struct PrivateBus {
  pid_t pid = -1;
  std::string address;
  PrivateBus() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 3);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=3", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') address += c;
    close(fds[0]);
  }
  ~PrivateBus() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// org.freedesktop.Notifications as a desktop provides it, recording what it is asked to
// show; click() is the user activating a notification.
class FakeNotifications {
 public:
  struct Shown {
    guint32 id;
    std::string summary;
    std::vector<std::string> actions;
  };

  explicit FakeNotifications(const std::string& address) {
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    std::promise<void> ready;
    thread_ = std::thread([&] {
      g_main_context_push_thread_default(ctx_);
      GError* err = nullptr;
      conn_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &err);
      if (conn_) {
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeNotifications::onCall, nullptr, nullptr, {}};
        g_dbus_connection_register_object(conn_, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        g_dbus_node_info_unref(info);
        owner_ = g_bus_own_name_on_connection(conn_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                              +[](GDBusConnection*, const gchar*, gpointer p) {
                                                static_cast<std::promise<void>*>(p)->set_value();
                                              },
                                              nullptr, &ready, nullptr);
      } else {
        g_clear_error(&err);
        ready.set_value();
      }
      g_main_loop_run(loop_);
      if (owner_) g_bus_unown_name(owner_);
      g_main_context_pop_thread_default(ctx_);
    });
    ready.get_future().wait();
  }

  ~FakeNotifications() {
    g_main_context_invoke(
        ctx_, +[](gpointer l) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop_);
    thread_.join();
    if (conn_) g_object_unref(conn_);
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }

  std::vector<Shown> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

  void click(guint32 id) {
    g_dbus_connection_emit_signal(conn_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
  }

 private:
  static constexpr const char* kXml = R"(<node><interface name="org.freedesktop.Notifications">
    <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface></node>)";

  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                     GDBusMethodInvocation* inv, gpointer p) {
    auto* self = static_cast<FakeNotifications*>(p);
    std::string m = method;
    if (m == "Notify") {
      const gchar *app, *icon, *summary, *body;
      guint32 replaces;
      GVariantIter* actions;
      GVariant* hints;
      gint32 timeout;
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
      Shown s{0, summary, {}};
      const gchar* a;
      while (g_variant_iter_next(actions, "&s", &a)) s.actions.push_back(a);
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      {
        std::lock_guard lock(self->mu_);
        s.id = ++self->next_;
        self->shown_.push_back(s);
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", s.id));
    } else if (m == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(inv, nullptr);
    }
  }

  GMainContext* ctx_;
  GMainLoop* loop_;
  GDBusConnection* conn_ = nullptr;
  guint owner_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Shown> shown_;
  guint32 next_ = 0;
};


TEST(PlayerWindow, PlaysASpokenFileFollowsClicksAndNotifiesWhenAway) {
  const bool dark = std::string(std::getenv("GTK_THEME") ? std::getenv("GTK_THEME") : "").ends_with(":dark");
  const std::string theme = dark ? "dark" : "light";
  fs::mkdirAll(kArtifacts, 0755);
  std::string dir = fs::makeUniqueDir(fs::tempDir(), "lq-player-").value();
  std::string ffmpeg = kBuild + "/bin/" LQ_PLATFORM_DIR "/ffmpeg";

  // Nine seconds of speech, and a model that hears six segments in it.
  run("espeak-ng", {"-w", dir + "/speech.wav",
                    "Hello world. This is a test of the player. It keeps going for a while, so that seeking has "
                    "somewhere to go. One, two, three, four, five, six, seven, eight, nine, ten."});
  const std::string input = dir + "/Talk.mp3";
  run(ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-i", dir + "/speech.wav", input});
  fs::mkdirAll(dir + "/models", 0755);
  run(kBuild + "/make-test-model", {dir + "/models/ggml-base.bin", "0-1.48:Hello world.", "1.5-2.98:This is a test.",
                                     "3-4.48:Of the player.", "4.5-5.98:It keeps going.", "6-7.48:Somewhere to go.",
                                     "7.5-9:One two three."});
  setenv("TRANSCRIBER_MODELS", (dir + "/models").c_str(), 1);
  // The program keeps its settings and list in the configuration folder: a run of its
  // own, never the machine's.
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);

  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty()) << "no dbus-daemon";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
  FakeNotifications desktop(bus.address);

  tools::Resolver resolver;
  media::FFmpeg ff = media::NewFFmpeg(resolver);
  engine::whispercpp::WhisperCpp engine = engine::whispercpp::NewWhisperCpp(resolver, ff);
  auto app = backend::NewApp(engine, resolver, ff);

  std::promise<shell::Window*> opened;
  std::string failure;
  Driver d;
  std::thread driver([&] {
    d.w = opened.get_future().get();
    try {
      d.until("!!document.querySelector('header')", [](const json& v) { return v == true; }, 20s, "page loaded");
      shell::test_seam::DeliverDrop(*d.w, 400, 300, {input});
      d.until("!!document.querySelector('[data-preset=\"fast\"]')", [](const json& v) { return v == true; }, 10s,
              "settings for the dropped file");
      d.eval("document.querySelector('[data-preset=\"fast\"]').click(), 0");
      // Away from the window while it works: the pointer leaves it, nothing has focus.
      run("xdotool", {"mousemove", "1270", "1010"});
      d.eval("[...document.querySelectorAll('main button')].find((b) => /^Transcribe/.test(b.textContent)).click(), 0");

      d.until("document.querySelector('[data-player]')?.dataset.player ?? ''", [](const json& v) { return v == "ready"; },
              170s, "player ready on the result");
      // espeak-ng's pace differs between versions: ten seconds, give or take.
      EXPECT_THAT(d.eval("document.querySelector('[data-position]').textContent").get<std::string>(),
                  testing::MatchesRegex("00:00 / 00:(09|1[0-3])"));
      std::fprintf(stderr, "[driver] result shown\n");

      // The desktop was told once; activating the message raises the window.
      auto shown = desktop.shown();
      for (int i = 0; i < 50 && shown.empty(); ++i, shown = desktop.shown()) std::this_thread::sleep_for(100ms);
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].summary, "1 file transcribed");
      EXPECT_THAT(shown[0].actions, testing::Contains("default"));
      std::string win = run("xdotool", {"search", "--onlyvisible", "--name", "^Lumenquill$"});
      desktop.click(shown[0].id);
      std::string focused;
      for (int i = 0; i < 50 && focused != win; ++i) {
        std::this_thread::sleep_for(100ms);
        focused = run("xdotool", {"getwindowfocus"});
      }
      EXPECT_EQ(focused, win) << "the window was not raised";
      std::fprintf(stderr, "[driver] notified and raised\n");
      d.shot("player-window-ready-" + theme);

      // A real click on the 00:03 badge plays from there and lights "Of the player.".
      d.click("[data-time=\"3000\"]");
      json at = d.until("document.querySelector('audio').currentTime", [](const json& v) { return v.get<double>() >= 3.0; },
                        5s, "position after the badge");
      EXPECT_LT(at.get<double>(), 4.4);
      EXPECT_EQ(d.until("document.querySelector('[data-current]')?.textContent.trim() ?? ''",
                        [](const json& v) { return v.get<std::string>().ends_with("Of the player."); }, 5s, "lit row"),
                "00:03 Of the player.");
      EXPECT_EQ(d.eval("document.querySelector('[data-player] button').getAttribute('aria-label')"), "Pause");
      // Playing on, the highlight moves to the next segment by itself.
      d.until("document.querySelector('[data-current]')?.textContent.trim() ?? ''",
              [](const json& v) { return v.get<std::string>().ends_with("It keeps going."); }, 5s, "highlight moves on");
      d.shot("player-window-playing-" + theme);

      // Back to the first segment from a badge further up.
      d.click("[data-time=\"0\"]");
      d.until("document.querySelector('audio').currentTime", [](const json& v) { return v.get<double>() < 1.4; }, 5s,
              "jump back to the start");
      d.until("document.querySelector('[data-current]')?.textContent.trim() ?? ''",
              [](const json& v) { return v.get<std::string>() == "00:00 Hello world."; }, 5s, "first row lit");

      // What the engine itself does with media it must not or cannot play: a dropped file
      // that is not audio fails to load, a made-up handle and another origin get nothing,
      // and the page cannot read the bytes of one it may play.
      const std::string junk = dir + "/notes.mp3";
      ASSERT_TRUE(fs::writeFile(junk, std::string(4096, 'x')));
      shell::test_seam::DeliverDrop(*d.w, 400, 300, {junk});
      d.eval(R"(window.__probe = {}; (async () => {
        const load = (src) => new Promise((done) => {
          const a = new Audio();
          a.onloadedmetadata = () => done('loaded');
          a.onerror = () => done('error ' + (a.error && a.error.code));
          a.src = src;
        });
        const base = window.lumenquill.mediaBase;
        const junk = await window.lumenquill.call('MediaHandle', )" + json(junk).dump() + R"();
        const good = await window.lumenquill.call('MediaHandle', )" + json(input).dump() + R"();
        window.__probe.junk = await load(base + junk);
        window.__probe.madeUp = await load(base + '00000000-0000-4000-8000-000000000000');
        window.__probe.elsewhere = await load('http://127.0.0.2:9/x.mp3');
        window.__probe.good = await load(base + good);
        window.__probe.fetch = await fetch(base + good).then(() => 'read', () => 'refused');
        window.__probe.done = true;
      })().catch((e) => (window.__probe.failed = String(e))), 0)");
      json probe = d.until("window.__probe", [](const json& v) { return v.contains("done") || v.contains("failed"); },
                           20s, "media probes");
      EXPECT_EQ(probe.value("failed", ""), "");
      EXPECT_EQ(probe["good"], "loaded");
      EXPECT_EQ(probe["junk"], "error 4");
      EXPECT_EQ(probe["madeUp"], "error 4");
      EXPECT_EQ(probe["elsewhere"], "error 4");
      EXPECT_EQ(probe["fetch"], "refused");
    } catch (const std::exception& e) {
      failure = e.what();
    }
    d.shot("player-window-end-" + theme);
    d.w->Quit();
  });

  shell::ShellOptions opts = appOptions(*app, opened);
  auto status = shell::RunShell(std::move(opts));
  driver.join();
  EXPECT_TRUE(status) << status.error().message();
  EXPECT_EQ(failure, "");
  fs::removeAll(dir);
}

// What the page shows of a transcript's quality, in the real window: the text as the
// tool prints it, a passage that repeats (a stand-in tool that loops on "Thank you."),
// and the playing word, lit after a real click on it.
TEST(QualityWindow, LiveTextLoopMarksAndTheLitWord) {
  const bool dark = std::string(std::getenv("GTK_THEME") ? std::getenv("GTK_THEME") : "").ends_with(":dark");
  const std::string theme = dark ? "dark" : "light";
  fs::mkdirAll(kArtifacts, 0755);
  std::string dir = fs::makeUniqueDir(fs::tempDir(), "lq-quality-").value();
  std::string ffmpeg = kBuild + "/bin/" LQ_PLATFORM_DIR "/ffmpeg";
  run("espeak-ng", {"-w", dir + "/speech.wav", "Hello world. Thank you. Thank you. Thank you. One, two, three."});
  const std::string input = dir + "/Loop.mp3";
  // Padded to ten seconds, so every segment's time lies inside the file.
  run(ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-i", dir + "/speech.wav", "-af", "apad=whole_dur=10", input});
  fs::mkdirAll(dir + "/models", 0755);
  run(kBuild + "/make-test-model", {dir + "/models/ggml-base.bin"});
  // Prints three segments, waits until the driver has looked, then the rest.
  ASSERT_TRUE(fs::writeFile(dir + "/whisper", R"(#!/bin/bash
while [ $# -gt 0 ]; do [ "$1" = -of ] && base=$2; shift; done
echo "[00:00:00.000 --> 00:00:01.480]   Hello world."
echo "[00:00:01.500 --> 00:00:02.980]   Thank you."
echo "[00:00:03.000 --> 00:00:04.480]   Thank you."
for _ in $(seq 1200); do [ -e "$(dirname "$0")/go" ] && break; sleep 0.1; done
echo "[00:00:04.500 --> 00:00:05.980]   Thank you."
echo "[00:00:06.000 --> 00:00:09.000]   One two three."
printf ' Hello world.\n Thank you.\n Thank you.\n Thank you.\n One two three.\n' > "$base.txt"
printf '5\n00:00:06,000 --> 00:00:09,000\n One two three.\n\n' | tee "$base.srt" > "$base.vtt"
tok() { printf ',{"text":"%s","offsets":{"from":%s,"to":%s}}' "$@"; }
seg() { printf '{"offsets":{"from":%s,"to":%s},"text":"%s","tokens":[{"text":"[_BEG_]","offsets":{"from":%s,"to":%s}}' "$1" "$2" "$3" "$1" "$1"; }
{ printf '{"transcription":['
  seg 0 1480 ' Hello world.'; tok ' Hello' 0 700; tok ' world.' 700 1480; printf ']},'
  seg 1500 2980 ' Thank you.'; tok ' Thank' 1500 2200; tok ' you.' 2200 2980; printf ']},'
  seg 3000 4480 ' Thank you.'; tok ' Thank' 3000 3700; tok ' you.' 3700 4480; printf ']},'
  seg 4500 5980 ' Thank you.'; tok ' Thank' 4500 5200; tok ' you.' 5200 5980; printf ']},'
  seg 6000 9000 ' One two three.'; tok ' One' 6000 6800; tok ' two' 6800 7600; tok ' three.' 7600 9000; printf ']}'
  printf ']}'; } > "$base.json"
)"));
  ::chmod((dir + "/whisper").c_str(), 0755);
  setenv("TRANSCRIBER_WHISPER", (dir + "/whisper").c_str(), 1);
  setenv("TRANSCRIBER_MODELS", (dir + "/models").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty()) << "no dbus-daemon";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);

  tools::Resolver resolver;
  media::FFmpeg ff = media::NewFFmpeg(resolver);
  engine::whispercpp::WhisperCpp engine = engine::whispercpp::NewWhisperCpp(resolver, ff);
  auto app = backend::NewApp(engine, resolver, ff);

  std::promise<shell::Window*> opened;
  std::string failure;
  Driver d;
  std::thread driver([&] {
    d.w = opened.get_future().get();
    try {
      d.until("!!document.querySelector('header')", [](const json& v) { return v == true; }, 20s, "page loaded");
      shell::test_seam::DeliverDrop(*d.w, 400, 300, {input});
      d.until("!!document.querySelector('[data-preset=\"fast\"]')", [](const json& v) { return v == true; }, 10s,
              "settings for the dropped file");
      d.click("[data-preset=\"fast\"] [data-choice]");
      d.until("!!document.querySelector('[data-preset=\"fast\"] [aria-pressed=\"true\"]')",
              [](const json& v) { return v == true; }, 10s, "Fast chosen");
      d.click("button[aria-describedby=\"start-line\"]");

      // The text so far, while the tool is still at work.
      EXPECT_EQ(d.until("[...document.querySelectorAll('[data-live] li')].map((li) => li.textContent.replace(/\\s+/g, ' ').trim())",
                        [](const json& v) { return v.size() == 3; }, 60s, "live text"),
                json::parse(R"(["00:00 Hello world.", "00:01 Thank you.", "00:03 Thank you."])"));
      d.shot("quality-live-" + theme);
      ASSERT_TRUE(fs::writeFile(dir + "/go", ""));

      d.until("document.querySelector('[data-player]')?.dataset.player ?? ''", [](const json& v) { return v == "ready"; },
              60s, "player ready on the result");
      EXPECT_EQ(d.eval("!!document.querySelector('[data-live]')"), false);
      // The loop is flagged: its three rows marked, the first saying why, a jump to it.
      EXPECT_EQ(d.eval("[...document.querySelectorAll('[data-transcript] [role=listitem]')].map((r) => r.hasAttribute('data-repeat'))"),
                json::parse("[false, true, true, true, false]"));
      EXPECT_EQ(d.eval("getComputedStyle(document.querySelector('[data-repeat-start]'), '::before').content"),
                "\"This passage repeats — the recogniser may have looped\"");
      d.click("[data-repeats] button");
      d.shot("quality-loop-" + theme);

      // A real click on "two" plays from it and lights it.
      // A marker over the letter "w" of "two", which the click aims at; it takes no clicks itself.
      d.eval("(() => { const t = document.querySelectorAll('[data-transcript] [role=listitem]')[4].lastChild.firstChild;"
             " const r = document.createRange(); const i = t.textContent.indexOf('two'); r.setStart(t, i + 1);"
             " r.setEnd(t, i + 2); const b = r.getBoundingClientRect(); const el = document.createElement('span');"
             " el.id = '__target'; Object.assign(el.style, {position: 'fixed', left: b.x + 'px', top: b.y + 'px',"
             " width: b.width + 'px', height: b.height + 'px', pointerEvents: 'none'}); document.body.append(el); return 0; })()");
      d.click("#__target");
      json t = d.until("document.querySelector('audio').currentTime", [](const json& v) { return v.get<double>() >= 6.8; },
                       5s, "position after the word");
      EXPECT_LT(t.get<double>(), 7.6);
      d.eval("document.getElementById('__target').remove(), 0");
      // The click also opened the text for editing: the row's badge and text, not its tools.
      EXPECT_EQ(d.until("(() => { const r = document.querySelector('[data-current]'); return r ? [r.firstChild.textContent + ' ' +"
                        " r.lastChild.textContent.trim(), r.dataset.word ?? ''] : []; })()",
                        [](const json& v) { return v.size() == 2 && v[1] != ""; }, 5s, "lit word"),
                json::parse(R"(["00:06 One two three.", "1"])"));
      d.shot("quality-word-" + theme);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    d.shot("quality-window-end-" + theme);
    d.w->Quit();
  });

  shell::ShellOptions opts = appOptions(*app, opened);
  auto status = shell::RunShell(std::move(opts));
  driver.join();
  EXPECT_TRUE(status) << status.error().message();
  EXPECT_EQ(failure, "");
  unsetenv("TRANSCRIBER_WHISPER");
  fs::removeAll(dir);
}

// The program once with the page driven by `drive`; one window a process.
void runWindow(const std::function<void(Driver&)>& drive, std::string& failure) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty()) << "no dbus-daemon";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
  tools::Resolver resolver;
  media::FFmpeg ff = media::NewFFmpeg(resolver);
  engine::whispercpp::WhisperCpp engine = engine::whispercpp::NewWhisperCpp(resolver, ff);
  auto app = backend::NewApp(engine, resolver, ff);
  std::promise<shell::Window*> opened;
  Driver d;
  std::thread driver([&] {
    d.w = opened.get_future().get();
    try {
      d.until("!!document.querySelector('header')", [](const json& v) { return v == true; }, 20s, "page loaded");
      drive(d);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    d.w->Quit();
  });
  shell::ShellOptions opts = appOptions(*app, opened);
  auto status = shell::RunShell(std::move(opts));
  driver.join();
  EXPECT_TRUE(status) << status.error().message();
}

const char* const kPageLang = "document.documentElement.lang";
bool pageShows(Driver& d, const std::string& text) {
  return d.eval("document.body.innerText.includes(" + json(text).dump() + ")") == true;
}

// Started under LANG=de_DE.UTF-8 the page speaks German; the user picks Japanese in the
// settings, quits, and the next start (another process: one window each) is in Japanese
// although the desktop still says German.
TEST(LocaleWindow, FollowsTheDesktopThenThePickedLanguageAfterARestart) {
  fs::mkdirAll(kArtifacts, 0755);
  std::string dir = fs::makeUniqueDir(fs::tempDir(), "lq-locale-").value();
  const std::string input = dir + "/Talk.wav";
  run(kBuild + "/bin/" LQ_PLATFORM_DIR "/ffmpeg",
      {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=3", input});
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("TRANSCRIBER_MODELS", (dir + "/models").c_str(), 1);
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) unsetenv(name);
  setenv("LANG", "de_DE.UTF-8", 1);
  const std::string session = dir + "/config/Lumenquill/session.json";

  std::string failure;
  runWindow(
      [&](Driver& d) {
        d.until(kPageLang, [](const json& v) { return v == "de"; }, 10s, "German from LANG");
        EXPECT_TRUE(pageShows(d, "Audio oder Video hier ablegen"));
        d.shot("locale-1-german");
        shell::test_seam::DeliverDrop(*d.w, 400, 300, {input});
        d.until("!!document.querySelector('[data-ui-language]')", [](const json& v) { return v == true; }, 10s,
                "the interface-language picker");
        EXPECT_EQ(d.eval("document.querySelector('[data-ui-language]').selectedOptions[0].textContent"), "Systemsprache");
        d.eval("(() => { const s = document.querySelector('[data-ui-language]'); s.value = 'ja';"
               " s.dispatchEvent(new Event('change', { bubbles: true })); return 0; })()");
        d.until(kPageLang, [](const json& v) { return v == "ja"; }, 5s, "Japanese once picked");
        d.shot("locale-2-japanese-picked");
        auto end = std::chrono::steady_clock::now() + 10s;
        while (fs::readFile(session).value_or("").find("\"uiLanguage\": \"ja\"") == std::string::npos) {
          if (std::chrono::steady_clock::now() > end) throw std::runtime_error("the pick is not in " + session);
          std::this_thread::sleep_for(100ms);
        }
      },
      failure);
  ASSERT_EQ(failure, "");

  setenv("LQ_LOCALE_RESTART", dir.c_str(), 1);
  RunResult again = runCombined(Context::background(), "/proc/self/exe", {"--gtest_filter=LocaleWindowRestarted.*"});
  unsetenv("LQ_LOCALE_RESTART");
  EXPECT_TRUE(again.status) << again.output;
  EXPECT_THAT(again.output, testing::HasSubstr("[  PASSED  ] 1 test")) << again.output;
  unsetenv("LANG");
  fs::removeAll(dir);
}

TEST(LocaleWindowRestarted, ShowsThePickedLanguage) {
  const char* dir = std::getenv("LQ_LOCALE_RESTART");
  if (!dir) GTEST_SKIP() << "the second start of LocaleWindow";
  setenv("XDG_CONFIG_HOME", (std::string(dir) + "/config").c_str(), 1);
  std::string failure;
  runWindow(
      [&](Driver& d) {
        d.until(kPageLang, [](const json& v) { return v == "ja"; }, 10s, "Japanese after the restart");
        d.until("document.body.innerText.includes('端末内で文字起こし')", [](const json& v) { return v == true; }, 5s,
                "the Japanese header");
        d.shot("locale-3-japanese-after-restart");
      },
      failure);
  EXPECT_EQ(failure, "");
}


// Save As in the real window: the menu of the results header, the desktop's save dialog
// offering the input's own name with the chosen format's extension, and a PDF that
// pdftotext reads back. A draft of unsaved corrections kept by the backend is offered at
// the next start; restored, it is what the PDF holds.
TEST(SaveAsWindow, SavesAsPdfFromTheMenuWithARestoredDraft) {
  const bool dark = std::string(std::getenv("GTK_THEME") ? std::getenv("GTK_THEME") : "").ends_with(":dark");
  const std::string theme = dark ? "dark" : "light";
  fs::mkdirAll(kArtifacts, 0755);
  std::string dir = fs::makeUniqueDir(fs::tempDir(), "lq-saveas-").value();
  std::string ffmpeg = kBuild + "/bin/" LQ_PLATFORM_DIR "/ffmpeg";
  const std::string input = dir + "/Réunion d'équipe (été).mp3";
  run(ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=4", input});
  fs::mkdirAll(dir + "/models", 0755);
  run(kBuild + "/make-test-model", {dir + "/models/ggml-base.bin", "0-1.9:Hello world.", "2-3.9:Second line."});
  setenv("TRANSCRIBER_MODELS", (dir + "/models").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty()) << "no dbus-daemon";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);

  // Waits for the desktop's save dialog and accepts the name and folder it offers.
  auto acceptSaveDialog = [&](Driver& d) {
    std::string id;
    for (int i = 0; i < 200 && id.empty(); ++i) {
      RunResult r = runCombined(Context::background(), "xdotool", {"search", "--onlyvisible", "--name", "^Save transcript as$"});
      if (r.status) id = r.output.substr(0, r.output.find('\n'));
      if (id.empty()) std::this_thread::sleep_for(100ms);
    }
    if (id.empty()) throw std::runtime_error("no save dialog");
    // No window manager gives it the focus; the name field has it within the dialog.
    run("xdotool", {"windowfocus", "--sync", id});
    d.shot("save-as-window-dialog-" + theme);
    run("xdotool", {"key", "Return"});
  };

  // One start of the program; drive() acts as the user.
  auto runProgram = [&](const std::function<void(Driver&)>& drive) {
    tools::Resolver resolver;
    media::FFmpeg ff = media::NewFFmpeg(resolver);
    engine::whispercpp::WhisperCpp engine = engine::whispercpp::NewWhisperCpp(resolver, ff);
    auto app = backend::NewApp(engine, resolver, ff);
    std::promise<shell::Window*> opened;
    std::string failure;
    Driver d;
    std::thread driver([&] {
      d.w = opened.get_future().get();
      try {
        d.until("!!document.querySelector('header')", [](const json& v) { return v == true; }, 20s, "page loaded");
        drive(d);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      d.w->Quit();
    });
    shell::ShellOptions opts = appOptions(*app, opened);
    auto status = shell::RunShell(std::move(opts));
    driver.join();
    EXPECT_TRUE(status) << status.error().message();
    return failure;
  };
  const std::string rows = "[...document.querySelectorAll('[data-transcript] [role=listitem]')].map((r) => r.textContent.trim())";

  // First start: a run, and a correction kept as a draft as the editor keeps one while
  // the user types; then the program ends without saving it.
  std::string textPath;
  EXPECT_EQ(runProgram([&](Driver& d) {
    shell::test_seam::DeliverDrop(*d.w, 400, 300, {input});
    d.until("!!document.querySelector('[data-preset=\"fast\"]')", [](const json& v) { return v == true; }, 10s,
            "settings for the dropped file");
    d.eval("document.querySelector('[data-preset=\"fast\"]').click(), 0");
    d.eval("[...document.querySelectorAll('main button')].find((b) => /^Transcribe/.test(b.textContent)).click(), 0");
    d.until(rows, [](const json& v) { return v.size() == 2; }, 120s, "the transcript");
    d.eval(R"((async () => {
      const [job] = (await window.lumenquill.call('LoadSession')).jobs;
      window.__draft = job.result.textPath;
      await window.lumenquill.call('SaveDraft', { textPath: job.result.textPath, segments: [
        { startMs: 0, endMs: 1900, text: ' Bonjour, équipe 会議 🎉.' }, { startMs: 2000, endMs: 3900, text: ' Second line.' }] });
      window.__saved = true;
    })().catch((e) => (window.__saved = String(e.message ?? e))), 0)");
    EXPECT_EQ(d.until("window.__saved ?? null", [](const json& v) { return !v.is_null(); }, 10s, "draft kept"), true);
    textPath = d.eval("window.__draft").get<std::string>();
  }), "");
  ASSERT_FALSE(textPath.empty());

  // Second start: the draft is offered; restored, Save as PDF writes it under the input's name.
  const std::string pdf = dir + "/Réunion d'équipe (été).pdf";
  EXPECT_EQ(runProgram([&](Driver& d) {
    d.until("document.querySelector('[data-drafts]')?.textContent ?? ''",
            [](const json& v) { return v.get<std::string>().find("Réunion d'équipe (été).mp3, changed") != std::string::npos; },
            20s, "the draft offered");
    d.shot("save-as-window-draft-" + theme);
    d.click("[data-drafts] button[aria-label^='Restore']");
    d.until(rows, [](const json& v) { return v.size() == 2 && v[0].get<std::string>().ends_with("Bonjour, équipe 会議 🎉."); },
            10s, "the restored corrections shown");
    d.click("[data-save-as] summary");
    d.until("document.querySelectorAll('[role=menu] [role=menuitem]').length", [](const json& v) { return v == 12; }, 10s,
            "the formats");
    d.shot("save-as-window-menu-" + theme);
    d.click("[data-format=pdf]");
    acceptSaveDialog(d);
    d.until("document.querySelector('[data-saved-as]')?.textContent ?? ''",
            [](const json& v) { return v.get<std::string>().find("Saved as Réunion d'équipe (été).pdf") != std::string::npos; },
            20s, "saved line");
    d.shot("save-as-window-saved-" + theme);
  }), "");

  ASSERT_TRUE(fs::readFile(pdf)) << "no " << pdf;
  const std::string text = run("pdftotext", {"-enc", "UTF-8", pdf, "-"});
  EXPECT_THAT(text, testing::HasSubstr("Bonjour, équipe 会議 🎉."));
  EXPECT_THAT(text, testing::HasSubstr("Second line."));
  // The run's own transcript is untouched: the draft was saved elsewhere, not over it.
  EXPECT_THAT(*fs::readFile(textPath), testing::HasSubstr("Hello world."));
  fs::removeAll(dir);
}

}  // namespace
}  // namespace lq

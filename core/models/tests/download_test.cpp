// Download against real servers on loopback, over HTTP and over HTTPS with a test
// certificate authority trusted through SSL_CERT_FILE.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/models/internal.hpp"
#include "core/models/models.hpp"
#include "core/models/tests/server.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

using namespace lq;
using namespace lq::models;
using namespace lq::models::test;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

constexpr std::int64_t MiB = 1024 * 1024;
using Reports = std::vector<std::pair<std::int64_t, std::int64_t>>;

// A synthetic catalogue row whose remote name differs from the local one, so a test
// sees which name went where.
Entry synthetic(const std::string& name, const std::string& body, std::int64_t sizeBytes = -1) {
  // A negative size stands for the body's own length. The digest is taken from the body, so the
  // download verifies unless a test replaces SHA1 afterwards.
  return Entry{name, "remote-" + name + ".bin", sizeBytes < 0 ? std::int64_t(body.size()) : sizeBytes, sha1Hex(body)};
}

// Sorted, because a directory listing has no fixed order. A folder that cannot be listed gives an
// empty list, so an empty result fits both an empty folder and one that was never made.
std::vector<std::string> entries(const std::string& dir) {
  auto r = fs::listDir(dir);
  std::vector<std::string> out = r ? *r : std::vector<std::string>{};
  std::sort(out.begin(), out.end());
  return out;
}

std::string contents(const std::string& p) {
  auto r = fs::readFile(p);
  return r ? *r : "<missing>";
}

// Names created in a folder while it is watched: proves a file never existed, not
// only that it is gone.
class CreateWatch {
 public:
  // Non-blocking, so that created() returns once the queued events are used up instead of waiting
  // for more. Only names that appear after this point are seen, so a test puts its own files in
  // place first.
  explicit CreateWatch(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // IN_MOVED_TO is needed as well, since a file renamed into the folder raises no IN_CREATE.
    inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~CreateWatch() { ::close(fd_); }
  std::vector<std::string> created() {
    std::vector<std::string> out;
    // The records are read in place through a cast, so the buffer needs the alignment of
    // inotify_event.
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        if (ev->len) out.emplace_back(ev->name);
        // Records vary in length: a fixed header is followed by len bytes of padded name. Stepping
        // by the header's size alone would land inside the name.
        p += sizeof(inotify_event) + ev->len;
      }
    }
    return out;
  }

 private:
  int fd_;
};

// Restores the client's settings after a test that shortens them.
struct SettingsGuard {
  detail::ClientSettings saved = detail::clientSettings();
  ~SettingsGuard() { detail::setClientSettings(saved); }
};

// A TCP listener that accepts connections at the kernel level and never says a word.
class SilentListener {
 public:
  explicit SilentListener(int backlog) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, backlog);
    // The socket was bound to port 0, which lets the kernel choose a free port; the chosen one has
    // to be read back.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() {
    for (int c : clients_) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }
  // Connects to itself until the accept queue is full, so further SYNs are dropped.
  void fill() {
    for (int i = 0; i < 4; ++i) {
      // Non-blocking, because once the queue is full a blocking connect would hang here. The
      // sockets stay open in clients_ until the destructor, as closing them early could undo the
      // effect.
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<std::uint16_t>(port_));
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      clients_.push_back(c);
    }
    // The connects above only start the handshakes; the pause gives them time to settle in the
    // queue.
    std::this_thread::sleep_for(50ms);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> clients_;
};

// No proxy from the machine's environment, and the test authority trusted.
class Environment {
 protected:
  EnvGuard p1{"HTTP_PROXY", std::nullopt}, p2{"http_proxy", std::nullopt}, p3{"HTTPS_PROXY", std::nullopt},
      p4{"https_proxy", std::nullopt}, p5{"NO_PROXY", std::nullopt}, p6{"no_proxy", std::nullopt},
      p7{"ALL_PROXY", std::nullopt}, p8{"all_proxy", std::nullopt};
  EnvGuard ca{"SSL_CERT_FILE", TestPki::get().caFile};
  // Read while the base class is being built, before a fixture's constructor body points the base
  // address at its own server, so the destructor puts back the real one.
  std::string savedBase = baseURL();
  // Reports by count only, so a busy machine cannot add reports on time.
  SettingsGuard settings = [] {
    SettingsGuard g;
    auto s = g.saved;
    s.progressInterval = 0ms;
    detail::setClientSettings(s);
    return g;
  }();
  ~Environment() { setBaseURL(savedBase); }
};

// Runs each of its tests twice, over HTTP and over HTTPS. Environment is a base class, so its
// variables are set before the server member starts and are put back only after the server is
// gone.
class DownloadTest : public ::testing::TestWithParam<Server::Scheme>, protected Environment {
 protected:
  DownloadTest() : server(GetParam()) { setBaseURL(server.origin() + "/"); }

  // The address the downloader asks for first; error messages quote it even when a redirect led
  // elsewhere.
  std::string address(const Entry& e) const { return server.origin() + "/" + e.Remote; }
  ProgressFn recorder() {
    // The list needs no lock: the callback runs on the thread that called Download, which here is
    // the test's own.
    return [this](std::int64_t r, std::int64_t t) { reports.emplace_back(r, t); };
  }

  Server server;
  TempDir dir;
  Reports reports;
};

// Becomes part of the test's name. GoogleTest takes only letters, digits and underscores there.
std::string schemeName(const ::testing::TestParamInfo<Server::Scheme>& i) {
  return i.param == Server::Scheme::Https ? "Https" : "Http";
}

INSTANTIATE_TEST_SUITE_P(Schemes, DownloadTest, ::testing::Values(Server::Scheme::Http, Server::Scheme::Https),
                         schemeName);

TEST_P(DownloadTest, StreamsTheBodyIntoPlaceAndReportsProgress) {
  struct Case {
    const char* name;
    std::size_t size;
    bool chunked;
    bool withProgress;
  } cases[] = {
      {"declared", 5 * MiB + 12345, false, true},  {"chunked", 5 * MiB + 12345, true, true},
      {"small-declared", 100 * 1024, false, true}, {"small-chunked", 100 * 1024, true, true},
      {"no-callback", 3 * MiB, false, false},      {"empty", 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    std::string body = makeBody(c.size, c.size);
    // A catalogue size unlike the real one shows which total each report carries.
    Entry e = synthetic(c.name, body, std::int64_t(c.size) * 2 + 7);
    server.serve("/" + e.Remote, body, c.chunked);
    std::string dest = dir / c.name;

    auto r = Download(Context::background(), e, dest, c.withProgress ? recorder() : ProgressFn{});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(entries(dest), std::vector<std::string>{e.LocalFile()});
    EXPECT_TRUE(contents(dest + "/" + e.LocalFile()) == body);

    if (!c.withProgress) continue;
    const std::int64_t size = std::int64_t(c.size);
    // A declared length wins over the catalogue's size; without one, or with an empty body, the
    // catalogue's size is expected. For 100 KiB that means 102400 when declared and 2 * 102400 + 7
    // = 204807 when chunked.
    const std::int64_t total = c.chunked || size == 0 ? e.SizeBytes : size;
    // Each report is measured against the one before. With 5 MiB + 12345 bytes declared, the
    // reports fall just past 2 and 4 MiB and then at the full size; that last step is short and
    // passes only because got equals size.
    std::int64_t last = 0;
    for (auto [got, tot] : reports) {
      EXPECT_EQ(tot, total);
      // Every 2 MiB, give or take one curl chunk, except a final report at the end.
      EXPECT_TRUE(got - last >= 2 * MiB || got == size) << got;
      EXPECT_LT(got - last, 2 * MiB + 16 * 1024) << got;
      last = got;
    }
    if (size == 0) {
      EXPECT_TRUE(reports.empty());
    } else if (!c.chunked) {
      // The chunk that completes the declared length also ends the stream.
      ASSERT_FALSE(reports.empty());
      EXPECT_EQ(reports.back().first, size);
    } else {
      // Without a length the end comes on a read of its own and is not reported.
      EXPECT_LT(last, size);
      EXPECT_LT(size - last, 2 * MiB);
    }
  }
}

TEST_P(DownloadTest, FollowsRedirectsUpToTheTenth) {
  std::string body = makeBody(300 * 1024, 3);
  struct Case {
    const char* name;
    int hops;          // redirects before the final answer
    int finalStatus;   // 200: the body
    std::string want;  // "" success, else the message after the address
    std::size_t redirectBody = 5;
  } cases[] = {
      {"three", 3, 200, ""},
      {"nine", 9, 200, ""},
      {"ten", 10, 200, ": stopped after 10 redirects"},
      {"to404", 2, 404, " returned 404 Not Found"},
      {"longbody", 2, 200, "", 64 * 1024},  // too long to read through: the connection goes instead
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Entry e = synthetic(c.name, body);
    const std::string prefix = std::string("/") + c.name + "/";
    // Alternate absolute and relative locations and the redirect codes followed.
    const int codes[] = {302, 301, 307, 308, 303};
    // Builds a chain that starts at the entry's own address. Three hops give /remote-three.bin,
    // /three/1, /three/2 and then /three/3, which holds the final answer.
    for (int i = 0; i < c.hops; ++i) {
      std::string next = prefix + std::to_string(i + 1);
      std::string loc = i % 2 ? next : server.origin() + next;
      server.redirect(i == 0 ? "/" + e.Remote : prefix + std::to_string(i), loc, codes[i % 5], c.redirectBody);
    }
    std::string last = prefix + std::to_string(c.hops);
    if (c.finalStatus == 200) {
      server.serve(last, body);
    } else {
      server.status(last, c.finalStatus, "gone");
    }
    std::string dest = dir / c.name;

    auto r = Download(Context::background(), e, dest, {});
    if (c.want.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_TRUE(contents(dest + "/" + e.LocalFile()) == body);
    } else {
      ASSERT_FALSE(r);
      // Running out of redirects counts as never having got an answer and so carries the
      // "connecting to" lead. A 404 at the end of the chain is an answer, and its message starts
      // with the address itself.
      std::string lead = c.finalStatus == 200 ? "connecting to " : "";
      EXPECT_EQ(r.error().message(), lead + address(e) + c.want);
      EXPECT_TRUE(entries(dest).empty());
    }
  }
  // The tenth redirect response ends the chain: the eleventh hop is never asked for.
  int tenth = 0;
  // The first redirect comes from the entry's own address and the other nine from /ten/1 to
  // /ten/9. A request for /ten/10 would make the count 10.
  for (const auto& s : server.seen()) tenth += s.target.starts_with("/ten/");
  EXPECT_EQ(tenth, 9);
}

TEST_P(DownloadTest, RefusesAnyStatusButOKBeforeCreatingAFile) {
  // No partial file is kept in these folders, so no range is asked for and even a 206 does not
  // count as the whole model.
  struct Case {
    int code;
    const char* text;
  } cases[] = {{404, "404 Not Found"},
               {500, "500 Internal Server Error"},
               {206, "206 Partial Content"},
               {302, "302 Found"} /* no Location: nothing to follow */};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Entry e = synthetic("s" + std::to_string(c.code), "the model");
    server.status("/" + e.Remote, c.code, "not the model");
    std::string dest = dir / e.Name;
    ASSERT_TRUE(fs::mkdirAll(dest, 0755));
    ASSERT_TRUE(fs::writeFile(dest + "/" + e.LocalFile(), "older model"));
    // Set up after the older model is written, so that file does not show among the created names.
    CreateWatch watch(dest);

    auto r = Download(Context::background(), e, dest, recorder());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), address(e) + " returned " + c.text);
    EXPECT_TRUE(watch.created().empty());
    EXPECT_EQ(contents(dest + "/" + e.LocalFile()), "older model");
  }
  // The bodies of the error answers are not counted as model bytes.
  EXPECT_TRUE(reports.empty());
}

TEST_P(DownloadTest, BodyCutShortKeepsWhatArrivedAndTheOldModel) {
  std::string body = makeBody(4 * MiB, 9);
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "declared");
    Entry e = synthetic(chunked ? "cutc" : "cutd", body);
    // The odd 100 bytes put the cut off any round boundary, so a partial file that lost its last
    // incomplete block would show.
    const std::size_t sent = 3 * MiB + 100;
    server.truncated("/" + e.Remote, body, sent, chunked);
    std::string dest = dir / e.Name;
    ASSERT_TRUE(fs::mkdirAll(dest, 0755));
    ASSERT_TRUE(fs::writeFile(dest + "/" + e.LocalFile(), "older model"));

    auto r = Download(Context::background(), e, dest, recorder());
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), StartsWith("transfer failed after " + std::to_string(sent) + " of " +
                                                std::to_string(body.size()) + " bytes: "));
    EXPECT_FALSE(r.error().canceled());
    EXPECT_EQ(r.error().problem(), Problem::Interrupted);
    // The old model stays under its final name, since only a verified file is renamed over it, and
    // the cut body waits beside it.
    EXPECT_EQ(entries(dest), (std::vector<std::string>{e.LocalFile(), e.LocalFile() + ".part"}));
    EXPECT_TRUE(contents(dest + "/" + e.LocalFile() + ".part") == body.substr(0, sent));
    EXPECT_EQ(contents(dest + "/" + e.LocalFile()), "older model");
  }
}

TEST_P(DownloadTest, VerifiesTheDigestWhateverItsLetterCase) {
  std::string body = makeBody(64 * 1024, 5);
  std::string good = sha1Hex(body);
  // The same digest in capitals must still match: the comparison is on the value, not on the
  // spelling.
  std::string upper = good;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string wrong = sha1Hex("something else");
  std::string wrongUpper = wrong;
  for (char& ch : wrongUpper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    const char* name;
    std::string sha1;
    bool ok;
  } cases[] = {{"lower", good, true}, {"upper", upper, true}, {"wrong", wrong, false}, {"wrongup", wrongUpper, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Entry e = synthetic(c.name, body);
    e.SHA1 = c.sha1;
    server.serve("/" + e.Remote, body);
    std::string dest = dir / c.name;
    ASSERT_TRUE(fs::mkdirAll(dest, 0755));
    ASSERT_TRUE(fs::writeFile(dest + "/" + e.LocalFile(), "older model"));

    auto r = Download(Context::background(), e, dest, {});
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_TRUE(contents(dest + "/" + e.LocalFile()) == body);
    } else {
      ASSERT_FALSE(r);
      // The message gives the computed digest in lower case but quotes the wanted one exactly as
      // the entry spells it.
      EXPECT_EQ(r.error().message(), "checksum mismatch for " + e.Name + ": got " + good + ", want " + c.sha1);
      EXPECT_EQ(contents(dest + "/" + e.LocalFile()), "older model");
    }
    // The same listing holds for all four cases: a match renames the partial file into place, and
    // a mismatch removes it.
    EXPECT_EQ(entries(dest), std::vector<std::string>{e.LocalFile()});
  }
}

TEST_P(DownloadTest, CancelDuringTheBodyAbortsAtOnce) {
  std::string body = makeBody(6 * MiB, 11);
  struct Case {
    const char* name;
    bool stalled;  // the server stops sending after 3 MiB; the cancel comes from another thread
  } cases[] = {{"from-progress", false}, {"while-stalled", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Entry e = synthetic(c.name, body);
    if (c.stalled) {
      server.stallBody("/" + e.Remote, body, 3 * MiB);
    } else {
      server.serve("/" + e.Remote, body);
    }
    std::string dest = dir / c.name;
    ASSERT_TRUE(fs::mkdirAll(dest, 0755));
    ASSERT_TRUE(fs::writeFile(dest + "/" + e.LocalFile(), "older model"));
    Context ctx = Context::background().child();
    std::atomic<bool> firstReport = false;
    std::int64_t atCancel = 0;
    ProgressFn onProgress = [&](std::int64_t got, std::int64_t) {
      // Only the first report acts. The flag is atomic because the cancelling thread polls it,
      // while atCancel is touched by the downloading thread alone.
      if (firstReport.exchange(true)) return;
      atCancel = got;
      if (!c.stalled) ctx.cancel();
    };
    std::atomic<std::int64_t> canceledAt{0};
    std::thread canceler;
    if (c.stalled) {
      // Waits for the first report before cancelling, so the cancel falls into the body and not
      // into the connection set-up, which would give a different message.
      canceler = std::thread([&] {
        while (!firstReport) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(200ms);  // let the transfer sit idle in its poll
        canceledAt = std::chrono::steady_clock::now().time_since_epoch().count();
        ctx.cancel();
      });
    }

    auto r = Download(ctx, e, dest, onProgress);
    auto returnedAt = std::chrono::steady_clock::now().time_since_epoch().count();
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole process.
    if (canceler.joinable()) canceler.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().canceled());
    EXPECT_THAT(r.error().message(), StartsWith("transfer failed after "));
    EXPECT_THAT(r.error().message(), HasSubstr(" of " + std::to_string(body.size()) + " bytes: context canceled"));
    // The chunk that carried the report is still taken; at most one more arrives.
    auto got = std::stoll(r.error().message().substr(std::string("transfer failed after ").size()));
    EXPECT_GE(got, atCancel);
    // A cancel from inside the callback may let one more 16 KiB chunk through. In the stalled case
    // the server has sent exactly 3 MiB, so no more than that can have arrived.
    EXPECT_LE(got, c.stalled ? std::int64_t(3 * MiB) : atCancel + 16 * 1024);
    if (c.stalled) {
      // Both times are raw steady-clock ticks, so their difference converts straight to a
      // duration. The limit shows that the cancel wakes a transfer with no data coming in.
      EXPECT_LT(std::chrono::steady_clock::duration(returnedAt - canceledAt), 1s);
    }
    // What arrived before the cancel is kept for the next attempt.
    EXPECT_EQ(entries(dest), (std::vector<std::string>{e.LocalFile(), e.LocalFile() + ".part"}));
    EXPECT_TRUE(contents(dest + "/" + e.LocalFile() + ".part") == body.substr(0, std::size_t(got)));
    EXPECT_EQ(contents(dest + "/" + e.LocalFile()), "older model");
  }
  server.release();
}

TEST_P(DownloadTest, AThrowingCallbackReachesTheCallerAndTheNextAttemptContinues) {
  std::string body = makeBody(3 * MiB, 12);
  Entry e = synthetic("throws", body);
  server.serveRanged("/" + e.Remote, body, Server::Ranges::Honour);
  ProgressFn boom = [](std::int64_t, std::int64_t) { throw std::runtime_error("page gone"); };
  EXPECT_THROW((void)Download(Context::background(), e, dir.path(), boom), std::runtime_error);
  // How far the first attempt got depends on the chunk sizes, so the test reads the size and later
  // checks that the range request starts exactly there.
  auto kept = fs::fileSize(dir / (e.LocalFile() + ".part"));
  ASSERT_TRUE(kept);
  EXPECT_GT(*kept, 0);
  // The client is still fine afterwards, and picks up where the first attempt stopped.
  ASSERT_TRUE(Download(Context::background(), e, dir.path(), {}));
  EXPECT_TRUE(contents(dir / e.LocalFile()) == body);
  EXPECT_EQ(server.seen().back().range, "bytes=" + std::to_string(*kept) + "-");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{e.LocalFile()});
}

TEST_P(DownloadTest, CancelBeforeTheResponseReportsConnecting) {
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "already canceled" : "awaiting headers");
    Entry e = synthetic(before ? "early" : "waiting", "x");
    server.stallHeaders("/" + e.Remote);
    Context ctx = Context::background().child();
    if (before) ctx.cancel();
    std::thread canceler([&] {
      std::this_thread::sleep_for(200ms);
      ctx.cancel();
    });
    auto start = std::chrono::steady_clock::now();
    auto r = Download(ctx, e, dir.path(), {});
    auto took = std::chrono::steady_clock::now() - start;
    canceler.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().canceled());
    EXPECT_EQ(r.error().message(), "connecting to " + address(e) + ": context canceled");
    // The cancel comes after 200 ms, which leaves the download one second to notice it.
    EXPECT_LT(took, 1200ms);
    // No headers arrived in either case, so not even a partial file may have been created.
    EXPECT_TRUE(entries(dir.path()).empty());
  }
  server.release();
}

TEST_P(DownloadTest, LargeTurboIsFetchedByItsRemoteNameAndStoredByItsOwn) {
  std::string body = makeBody(200 * 1024, 42);
  // Starts from the real catalogue row and replaces only its size and digest, so the two names
  // under test are the catalogue's own.
  auto found = Find("large-turbo");
  ASSERT_TRUE(found);
  Entry e = *found;
  e.SizeBytes = std::int64_t(body.size());
  e.SHA1 = sha1Hex(body);
  server.serve("/ggml-large-v3-turbo.bin", body);

  auto r = Download(Context::background(), e, dir.path(), {});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"ggml-large-turbo.bin"});
  EXPECT_TRUE(contents(dir / "ggml-large-turbo.bin") == body);
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/ggml-large-v3-turbo.bin");
}

TEST_P(DownloadTest, ReusesKeptAliveConnectionsAndDropsIdleOnes) {
  std::string body = makeBody(128 * 1024, 8);
  Entry e = synthetic("reuse", body);
  server.serve("/" + e.Remote, body);
  // The client's port as the server saw it. The same port on two requests means that they came
  // over the same connection.
  auto port = [&](std::size_t i) { return server.seen().at(i).remotePort; };

  ASSERT_TRUE(Download(Context::background(), e, dir.path(), {}));
  // Borrows the handle that the first download has just returned, and with it the connection still
  // open in that handle's cache.
  ASSERT_TRUE(Download(Context::background(), e, dir.path(), {}));
  EXPECT_EQ(port(0), port(1));

  SettingsGuard restore;
  auto s = restore.saved;
  // After the 150 ms pause below, every idle handle is past this limit, so the third borrow()
  // closes them all and has to connect anew from another port.
  s.idleConnTimeout = 50ms;
  detail::setClientSettings(s);
  std::this_thread::sleep_for(150ms);
  ASSERT_TRUE(Download(Context::background(), e, dir.path(), {}));
  EXPECT_NE(port(1), port(2));
}

TEST_P(DownloadTest, ConcurrentDownloadsShareTheClient) {
  constexpr int N = 6;
  std::vector<std::string> bodies;
  std::vector<Entry> es;
  for (int i = 0; i < N; ++i) {
    bodies.push_back(makeBody(3 * MiB + std::size_t(i) * 1000, 100 + i));
    es.push_back(synthetic("c" + std::to_string(i), bodies.back()));
    // Declared lengths only: the test server's chunked writer shares a buffer between
    // its threads.
    server.serve("/" + es.back().Remote, bodies.back());
  }
  // Sized before the threads start, so the vectors never move. Each worker writes only to its own
  // element, and the main thread reads them after the join.
  std::vector<Status> results(N);
  std::vector<int> reportsSeen(N, 0);
  std::vector<std::thread> workers;
  // The second round starts with the handles returned by the first and renames its files over the
  // ones already there.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < N; ++i) {
      workers.emplace_back([&, i] {
        results[i] = Download(Context::background(), es[i], dir.path(),
                              [&, i](std::int64_t, std::int64_t) { ++reportsSeen[i]; });
      });
    }
    for (auto& w : workers) w.join();
    workers.clear();
    for (int i = 0; i < N; ++i) {
      ASSERT_TRUE(results[i]) << results[i].error().message();
      EXPECT_TRUE(contents(dir / es[i].LocalFile()) == bodies[i]);
    }
  }
  // The counts add up over both rounds. A body of about 3 MiB with a declared length gives a
  // report past 2 MiB and another at its end, so 2 is a low bar that even a single round clears.
  for (int n : reportsSeen) EXPECT_GE(n, 2);
  // One file for each entry and nothing more, so no download left its partial file behind.
  EXPECT_EQ(entries(dir.path()).size(), std::size_t(N));
}

TEST_P(DownloadTest, AKeptPartialFileIsContinuedOrStartedOver) {
  std::string body = makeBody(5 * MiB + 777, 61);
  const std::size_t k = 3 * MiB + 5;
  std::string corrupt = body.substr(0, k);
  // Flips one bit inside the kept bytes. The rest arrives intact, so only hashing the kept part
  // along with it can reveal the damage.
  corrupt[100] ^= 1;
  struct Case {
    const char* name;
    Server::Ranges mode;
    std::string kept;      // what the earlier attempt left
    int requests;          // how many requests the download makes
    bool ok;               // else a digest mismatch
    std::int64_t firstAt;  // received count of the first report, at least
  } cases[] = {
      // The rest only, and the first report already counts the kept bytes.
      {"honoured", Server::Ranges::Honour, body.substr(0, k), 1, true, std::int64_t(k)},
      {"ignored", Server::Ranges::Ignore, body.substr(0, k), 1, true, 2 * MiB},
      {"misfit", Server::Ranges::FromStart, body.substr(0, k), 2, true, 2 * MiB},
      // A whole kept file: nothing is left to ask for, so it starts over.
      {"complete", Server::Ranges::Honour, body, 2, true, 2 * MiB},
      {"damaged", Server::Ranges::Honour, corrupt, 1, false, std::int64_t(k)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    Entry e = synthetic(std::string("r-") + c.name, body);
    server.serveRanged("/" + e.Remote, body, c.mode);
    std::string dest = dir / c.name;
    ASSERT_TRUE(fs::mkdirAll(dest, 0755));
    const std::string part = dest + "/" + e.LocalFile() + ".part";
    ASSERT_TRUE(fs::writeFile(part, c.kept));
    // The server's record grows over all cases, so each one looks only at the requests made after
    // this point.
    auto before = server.seen().size();

    auto r = Download(Context::background(), e, dest, recorder());
    auto seen = server.seen();
    ASSERT_EQ(seen.size() - before, std::size_t(c.requests));
    EXPECT_EQ(seen[before].range, "bytes=" + std::to_string(c.kept.size()) + "-");
    if (c.requests > 1) {
      // A restart asks for the whole file, without a range header. The cases with one request
      // either continue the kept bytes or take the whole body from the first answer.
      EXPECT_EQ(seen.back().range, "");
    }
    ASSERT_FALSE(reports.empty());
    // Kept bytes count towards the first report. A resumed file with 3 MiB + 5 bytes is past the 2
    // MiB step already, so its first new chunk reports; a file started over counts from zero and
    // first reports just past 2 MiB.
    EXPECT_GE(reports.front().first, c.firstAt);
    EXPECT_LT(reports.front().first, c.firstAt + 16 * 1024 + 1);
    // Holds for the damaged file too, since the mismatch is found only after the last byte has
    // arrived.
    EXPECT_EQ(reports.back(), std::make_pair(std::int64_t(body.size()), std::int64_t(body.size())));
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_TRUE(contents(dest + "/" + e.LocalFile()) == body);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().problem(), Problem::DownloadDamaged);
      EXPECT_THAT(r.error().message(), StartsWith("checksum mismatch for " + e.Name));
    }
    // A verified file has replaced the partial one, and a damaged one is gone.
    EXPECT_EQ(entries(dest), c.ok ? std::vector<std::string>{e.LocalFile()} : std::vector<std::string>{});
  }
}

TEST_P(DownloadTest, ACutOffDownloadIsFinishedByTheNextAttempt) {
  std::string body = makeBody(6 * MiB + 1, 62);
  const std::size_t cut = 4 * MiB + 3;
  Entry e = synthetic("cut", body);
  server.serveRanged("/" + e.Remote, body, Server::Ranges::Honour, cut);

  auto first = Download(Context::background(), e, dir.path(), recorder());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().problem(), Problem::Interrupted);
  // The -1 turns a missing file into a failed comparison, as no real size can equal it.
  EXPECT_EQ(fs::fileSize(dir / (e.LocalFile() + ".part")).value_or(-1), std::int64_t(cut));

  // Drops the first attempt's reports, so front() below belongs to the second.
  reports.clear();
  auto second = Download(Context::background(), e, dir.path(), recorder());
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(contents(dir / e.LocalFile()) == body);
  EXPECT_EQ(server.seen().back().range, "bytes=" + std::to_string(cut) + "-");
  // Progress goes on from the kept bytes rather than from zero.
  ASSERT_FALSE(reports.empty());
  EXPECT_GE(reports.front().first, std::int64_t(cut));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{e.LocalFile()});
}

// ---------------------------------------------------------------------------------
// Cases that do not depend on the scheme.

class DownloadHttpTest : public ::testing::Test, protected Environment {
 protected:
  // The server is declared below but is already running here: members are built before the
  // constructor's body.
  DownloadHttpTest() { setBaseURL(server.origin() + "/"); }
  Server server{Server::Scheme::Http};
  TempDir dir;
};

TEST_F(DownloadHttpTest, FileSystemFailuresLeaveNoPartialFile) {
  std::string body = makeBody(MiB, 21);
  Entry e = synthetic("fs", body);
  server.serve("/" + e.Remote, body);
  const std::string part = e.LocalFile() + ".part";
  // Half the body plus 100 bytes, so the disk fills in the middle of a write. With writes of 16
  // KiB, 32 of them fit, the next takes only 100 bytes and the retry for the rest fails, which
  // leaves 524388 bytes.
  constexpr std::int64_t kRoom = 512 * 1024 + 100;
  struct Case {
    const char* name;
    std::function<void(const std::string& dest)> arrange;
    std::function<std::string(const std::string& dest)> want;  // whole message, or prefix with "…"
    std::vector<std::string> left;                             // what the folder holds afterwards
  } cases[] = {
      {"folder under a file",
       [](const std::string& dest) { ASSERT_TRUE(fs::writeFile(dest, "a file")); },
       [](const std::string& dest) {
         // dest is a plain file here, so making dest/sub fails at dest itself, and that is the
         // path the mkdir part of the message names.
         return "creating model directory " + dest + "/sub: mkdir " + dest + ": not a directory";
       },
       {}},
      {"partial name taken by a folder",
       [&](const std::string& dest) { ASSERT_TRUE(fs::mkdirAll(dest + "/" + part, 0755)); },
       [&](const std::string& dest) {
         // openKept() finds no regular file to resume, and create() then fails because a folder
         // cannot be opened for writing.
         return "creating " + dest + "/" + part + ": open " + dest + "/" + part + ": is a directory";
       },
       {part}},
      {"partial name is a link",
       [&](const std::string& dest) {
         ASSERT_TRUE(fs::mkdirAll(dest, 0755));
         ASSERT_TRUE(fs::writeFile(dir / "elsewhere", "not a model"));
         // Following this link would truncate and overwrite a file outside the folder. The link
         // itself is left in place.
         ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dest + "/" + part).c_str()), 0);
       },
       [&](const std::string& dest) {
         return "creating " + dest + "/" + part + ": open " + dest + "/" + part + ": is a symbolic link";
       },
       {part}},
      {"disk full",
       [&](const std::string& dest) { ASSERT_TRUE(fs::mkdirAll(dest, 0755)); },
       [&](const std::string& dest) {
         // Counts what reached the disk, not what arrived; that much is kept.
         return "transfer failed after " + std::to_string(kRoom) + " of …bytes: write " + dest + "/" + part +
                ": no space left on device";
       },
       {part}},
      {"final name taken by a folder",
       [&](const std::string& dest) { ASSERT_TRUE(fs::mkdirAll(dest + "/" + e.LocalFile() + "/x", 0755)); },
       [&](const std::string& dest) {
         // Fails at the very last step, after the body has arrived and its digest has matched. The
         // partial file does not stay behind.
         return "rename " + dest + "/" + part + " " + dest + "/" + e.LocalFile() + ": is a directory";
       },
       {e.LocalFile()}},
  };
  SettingsGuard restore;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dest = dir / c.name;
    c.arrange(dest);
    std::string target = std::string(c.name) == "folder under a file" ? dest + "/sub" : dest;
    // Each case starts from the saved settings. The disk-full writer refers to this pass's room
    // variable, so it must not carry over into the next download.
    auto s = restore.saved;
    std::int64_t room = kRoom;
    if (std::string(c.name) == "disk full") {
      s.partWrite = [&room](int fd, const char* p, std::size_t n) -> ssize_t {
        if (room <= 0) {
          // Fails the way write(2) does, with -1 and errno set, which PartFile::write() turns into
          // the error the message quotes.
          errno = ENOSPC;
          return -1;
        }
        // Takes no more than the room left, which makes a short write first; PartFile::write()
        // then comes back with the remainder and meets the full disk.
        ssize_t w = ::write(fd, p, std::min<std::size_t>(n, static_cast<std::size_t>(room)));
        if (w > 0) room -= w;
        return w;
      };
    }
    detail::setClientSettings(s);

    auto r = Download(Context::background(), e, target, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().problem(), std::string(c.name) == "disk full" ? Problem::DiskFull : Problem::None);
    std::string want = c.want(dest);
    // A pattern with the ellipsis is checked in two pieces, the text before it as the start of the
    // message and the text after it anywhere within.
    if (auto k = want.find("…"); k != std::string::npos) {
      EXPECT_THAT(r.error().message(), StartsWith(want.substr(0, k)));
      EXPECT_THAT(r.error().message(), HasSubstr(want.substr(k + std::string("…").size())));
    } else {
      EXPECT_EQ(r.error().message(), want);
    }
    // In the first case dest is a file, so there is no folder to list.
    if (fs::isDir(dest)) {
      EXPECT_EQ(entries(dest), c.left);
    }
  }
  // Nothing outside the folder changed through the link.
  EXPECT_EQ(contents(dir / "elsewhere"), "not a model");
  EXPECT_EQ(fs::fileSize(dir / ("disk full/" + part)).value_or(-1), kRoom);
}

TEST_F(DownloadHttpTest, ARequestThatCannotBeBuiltFailsUnchanged) {
  // The space makes the address invalid, so the download fails while parsing it, before any
  // connection is tried, and the message shows the address as it was given.
  setBaseURL("http://127.0.0.1:1/has space/");
  Entry e = synthetic("bad", "x");
  auto r = Download(Context::background(), e, dir.path(), {});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("parse \"http://127.0.0.1:1/has space/remote-bad.bin\": "));
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST_F(DownloadHttpTest, EachPhaseOfTheRequestHasItsOwnTimeLimit) {
  SettingsGuard restore;
  auto s = restore.saved;
  // All three limits are equal, so the time taken does not tell the phases apart; the cause in the
  // message does.
  s.connectTimeout = 400ms;
  s.tlsHandshakeTimeout = 400ms;
  s.responseHeaderTimeout = 400ms;
  detail::setClientSettings(s);

  // One listener for each early phase. The full one never completes a TCP connection; the mute one
  // does, in the kernel, but never answers the TLS greeting. The headers case uses the real
  // server, which takes the request and then stays silent.
  SilentListener full(0), mute(16);
  full.fill();
  server.stallHeaders("/remote-slow.bin");
  struct Case {
    const char* name;
    std::string base;
    const char* cause;
  } cases[] = {
      {"connect", "http://127.0.0.1:" + std::to_string(full.port()) + "/", "connection set-up timed out"},
      {"tls", "https://127.0.0.1:" + std::to_string(mute.port()) + "/", "TLS handshake timeout"},
      {"headers", server.origin() + "/", "timeout awaiting response headers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setBaseURL(c.base);
    // The name gives the remote file remote-slow.bin, the path whose headers the server holds
    // back.
    Entry e = synthetic("slow", "x");
    auto start = std::chrono::steady_clock::now();
    auto r = Download(Context::background(), e, dir.path(), {});
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "connecting to " + c.base + e.Remote + ": " + c.cause);
    // The lower bound shows that the limit was waited out and not met by some other quick failure.
    // The upper one lies far below the default limits of 30 and 60 seconds.
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(entries(dir.path()).empty());
  }
  server.release();
}

TEST_F(DownloadHttpTest, ProxiesComeFromTheirOwnVariablesOnly) {
  std::string body = makeBody(64 * 1024, 77);
  Entry e = synthetic("px", body);
  server.serve("/" + e.Remote, body);
  Server proxy(Server::Scheme::Http);
  // A forward proxy sees the absolute address; answering it proves the detour.
  proxy.raw().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  const std::string via = proxy.origin();
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> env;
    bool proxied;
  } cases[] = {
      {"HTTP_PROXY", {{"HTTP_PROXY", via}}, true},
      {"http_proxy", {{"http_proxy", via}}, true},
      {"HTTPS_PROXY is for https only", {{"HTTPS_PROXY", via}}, false},
      {"ALL_PROXY is not read", {{"ALL_PROXY", via}}, false},
      {"NO_PROXY", {{"HTTP_PROXY", via}, {"NO_PROXY", "example.org,127.0.0.1"}}, false},
      {"no_proxy", {{"HTTP_PROXY", via}, {"no_proxy", "127.0.0.1"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<EnvGuard>> env;
    // The guards live for one pass of the loop, so a variable set for one case is put back before
    // the next.
    for (auto& [k, v] : c.env) env.push_back(std::make_unique<EnvGuard>(k, v));
    auto before = proxy.seen().size();
    auto r = Download(Context::background(), e, dir.path(), {});
    ASSERT_TRUE(r) << r.error().message();
    auto seen = proxy.seen();
    // Proxy and server both hand out the same body, so the download succeeds either way and only
    // the proxy's own record tells which route was taken.
    EXPECT_EQ(seen.size() - before, c.proxied ? 1u : 0u);
    if (c.proxied && seen.size() > before) {
      // A request sent through a proxy carries the whole address in its request line, where a
      // direct one has only the path.
      EXPECT_EQ(seen.back().target, server.origin() + "/" + e.Remote);
    }
  }
}

TEST_F(DownloadHttpTest, HttpsGoesThroughHttpsProxyAndVerifiesCertificates) {
  Server tls(Server::Scheme::Https);
  std::string body = makeBody(1000, 1);
  Entry e = synthetic("tls", body);
  tls.serve("/" + e.Remote, body);
  setBaseURL(tls.origin() + "/");
  {
    // The test proxy cannot tunnel, but the CONNECT it receives shows the route.
    Server proxy(Server::Scheme::Http);
    EnvGuard p("HTTPS_PROXY", proxy.origin());
    auto r = Download(Context::background(), e, dir.path(), {});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), StartsWith("connecting to " + tls.origin() + "/" + e.Remote + ": "));
    auto seen = proxy.seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].method, "CONNECT");
    // CONNECT names just the host and port; the path would follow inside the tunnel, which is
    // never set up here.
    EXPECT_EQ(seen[0].target, "127.0.0.1:" + std::to_string(tls.port()));
  }
  {
    // With only the system's roots the test authority is unknown.
    EnvGuard f("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt");
    auto r = Download(Context::background(), e, dir.path(), {});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(),
                StartsWith("connecting to " + tls.origin() + "/" + e.Remote + ": SSL certificate problem"));
  }
  EXPECT_TRUE(entries(dir.path()).empty());
  // Both guards have ended with their blocks, so the direct route and the test authority are back.
  // The success shows that the failures above came from the proxy and the roots, not from the
  // server.
  ASSERT_TRUE(Download(Context::background(), e, dir.path(), {}));
}

TEST_F(DownloadHttpTest, SpeaksHttp2WhereTheServerOffersIt) {
  // nghttpd speaks nothing but HTTP/2, so any answer proves the protocol.
  auto nghttpd = lookPath("nghttpd");
  if (!nghttpd) GTEST_SKIP() << "nghttpd (Debian nghttp2-server) not installed";
  std::string body = makeBody(5 * MiB + 3, 31);
  Entry e = synthetic("h2", body);
  TempDir docs;
  ASSERT_TRUE(fs::writeFile(docs / e.Remote, body));
  int port;
  {
    // Borrows a free port from the kernel and gives it up at the end of the block, so that nghttpd
    // can bind it.
    SilentListener probe(1);
    port = probe.port();
  }
  const auto& pki = TestPki::get();
  auto child = Child::start(Context::background(), *nghttpd,
                            {"-a", "127.0.0.1", "-d", docs.path(), std::to_string(port), pki.keyFile, pki.certFile},
                            ChildOutput::Discard);
  ASSERT_TRUE(child) << child.error().message();
  const std::string base = "https://127.0.0.1:" + std::to_string(port) + "/";
  setBaseURL(base);
  Reports reports;
  Status r = fail("not started");
  // Up to 100 tries with 50 ms between them, so about five seconds for the server to start. Only a
  // refused connection is tried again; any other failure ends the loop and reaches the assertion
  // below.
  for (int i = 0; i < 100; ++i) {  // until it listens
    reports.clear();
    r = Download(Context::background(), e, dir.path(),
                 [&](std::int64_t got, std::int64_t total) { reports.emplace_back(got, total); });
    if (r || r.error().message().find("Couldn't connect") == std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(contents(dir / e.LocalFile()) == body);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), std::make_pair(std::int64_t(body.size()), std::int64_t(body.size())));

  // HTTP/2 carries no reason phrase; the standard one fills in.
  Entry missing = synthetic("h2missing", "x");
  auto m = Download(Context::background(), missing, dir.path(), {});
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), base + missing.Remote + " returned 404 Not Found");
}

TEST_F(DownloadHttpTest, RefusesToStartWithoutRoomForTheRest) {
  std::string body = makeBody(MiB, 71);
  // The entry claims 1000 MiB while the server's body is 1 MiB, so the room needed has to come
  // from the entry's size and the test never moves much data.
  Entry e = synthetic("space", body, 1000 * MiB);
  server.serveRanged("/" + e.Remote, body, Server::Ranges::Ignore);
  SettingsGuard restore;
  auto s = restore.saved;
  std::string asked;
  s.freeSpace = [&](const std::string& d) -> Result<std::int64_t> {
    asked = d;
    // With 300 MiB free, a fresh download lacks room for 1000 MiB and one with 600 MiB kept still
    // needs 400. With 800 MiB kept, only 200 MiB are missing and the download may start.
    return 300 * MiB;
  };
  detail::setClientSettings(s);
  struct Case {
    const char* name;
    std::int64_t kept;  // bytes of an earlier attempt
    bool starts;
  } cases[] = {{"fresh", 0, false}, {"kept-too-little", 600 * MiB, false}, {"kept-enough", 800 * MiB, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dest = dir / c.name;
    ASSERT_TRUE(fs::mkdirAll(dest, 0755));
    const std::string part = dest + "/" + e.LocalFile() + ".part";
    if (c.kept) {
      // The file must exist first, as truncate() does not create one; it then stretches this
      // single byte to the size wanted.
      ASSERT_TRUE(fs::writeFile(part, "x"));
      ASSERT_EQ(::truncate(part.c_str(), c.kept), 0);  // sparse: takes no room itself
    }
    auto before = server.seen().size();

    auto r = Download(Context::background(), e, dest, {});
    EXPECT_EQ(asked, dest);
    if (c.starts) {
      // The server ignores the range here, so the sparse kept file is replaced.
      EXPECT_EQ(server.seen().size(), before + 1);
      continue;
    }
    ASSERT_FALSE(r);
    const std::int64_t needed = 1000 * MiB - c.kept;
    EXPECT_EQ(r.error().message(), "not enough disk space in " + dest + ": " + std::to_string(needed) +
                                       " bytes needed, " + std::to_string(300 * MiB) + " bytes free");
    EXPECT_EQ(r.error().problem(), Problem::DiskFull);
    // RoomFor() must give the same two numbers as the error message, because both describe the
    // same shortage.
    const Room room = RoomFor(e, dest);
    EXPECT_EQ(room.needed, needed);
    EXPECT_EQ(room.free, 300 * MiB);
    EXPECT_EQ(server.seen().size(), before);  // nothing was asked for
    // A refused start leaves the kept bytes untouched. In the fresh case there is no file, and the
    // fallback of 0 equals the kept count.
    EXPECT_EQ(fs::fileSize(part).value_or(0), c.kept);
  }
}

TEST_F(DownloadHttpTest, EachFailureSaysWhatKindItIs) {
  std::string body = makeBody(3 * MiB, 72);
  int refusedPort;
  {
    SilentListener gone(1);  // closed again: nobody listens there
    // The listener closes at the end of this block, but its port number is kept; connecting there
    // is then refused instead of timing out.
    refusedPort = gone.port();
  }
  struct Case {
    const char* name;
    std::function<Entry()> arrange;
    Problem kind;
  } cases[] = {
      {"refused connection",
       [&] {
         setBaseURL("http://127.0.0.1:" + std::to_string(refusedPort) + "/");
         return synthetic("k1", body);
       },
       Problem::Unreachable},
      {"unknown host",
       [&] {
         // The .invalid domain is reserved and never resolves, so the failure comes from name
         // resolution.
         setBaseURL("http://host.invalid/");
         return synthetic("k2", body);
       },
       Problem::Unreachable},
      {"cut mid-body",
       [&] {
         Entry e = synthetic("k3", body);
         server.truncated("/" + e.Remote, body, MiB);
         return e;
       },
       Problem::Interrupted},
      {"damaged",
       [&] {
         Entry e = synthetic("k4", body);
         // The body arrives whole but does not match this digest, so only the check at the end can
         // fail.
         e.SHA1 = sha1Hex("other");
         server.serve("/" + e.Remote, body);
         return e;
       },
       Problem::DownloadDamaged},
      {"refused request",
       [&] {
         Entry e = synthetic("k5", body);
         // The server did answer, so this is not Unreachable; the status in the message says what
         // went wrong, and no kind is set.
         server.status("/" + e.Remote, 403);
         return e;
       },
       Problem::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comes before arrange(), because the first two cases replace the base address with one of
    // their own and the later ones rely on the server's.
    setBaseURL(server.origin() + "/");
    Entry e = c.arrange();
    auto r = Download(Context::background(), e, dir.path(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().problem(), c.kind) << r.error().message();
  }
}

TEST_F(DownloadHttpTest, ASlowDownloadStillReportsEverySoOften) {
  std::string body = makeBody(MiB, 73);
  Entry e = synthetic("slow", body);
  // The server stops after 64 KiB, far less than the 2 MiB step, so an early report can come only
  // from the passing of time.
  server.stallBody("/" + e.Remote, body, 64 * 1024);
  SettingsGuard restore;
  auto s = restore.saved;
  s.progressInterval = 100ms;
  detail::setClientSettings(s);
  std::thread releaser([&] {
    // Four times the report interval, so a report is due when the next bytes arrive. A stall by
    // itself brings none, as the counter runs only when data is delivered.
    std::this_thread::sleep_for(400ms);
    server.release();
  });
  Reports reports;
  auto r = Download(Context::background(), e, dir.path(),
                    [&](std::int64_t got, std::int64_t total) { reports.emplace_back(got, total); });
  releaser.join();
  ASSERT_TRUE(r) << r.error().message();
  // Far below 2 MiB, yet reported: once the stalled server sends again, time has passed.
  ASSERT_FALSE(reports.empty());
  // An early report has to exist besides the final one: a single report at the end would carry the
  // full size and fail here.
  EXPECT_LT(reports.front().first, std::int64_t(body.size()));
  EXPECT_EQ(reports.back().first, std::int64_t(body.size()));
}

}  // namespace

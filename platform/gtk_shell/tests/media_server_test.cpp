/*
 * Drives a running media server through real loopback connections and checks the status, headers
 * and bytes of what comes back. The fixture writes a 1000-byte file and starts the server with a
 * lookup that turns handles into paths; a blocking libsoup client makes the ordinary requests, so
 * the server has to answer from a thread other than the test's. Requests that are cut off or left
 * unfinished go out as raw bytes on plain sockets. Client and server share one process, so the
 * memory and descriptor figures taken from /proc cover both sides.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "platform/fs.hpp"
#include "platform/gtk_shell/media_server.hpp"
#include "tests/common.hpp"

namespace lq::shell {
namespace {

// A status of -1 means no HTTP reply came at all, and body then holds the error text. Header names
// keep the spelling they were sent with, and a repeated header keeps its last value.
struct Reply {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
};

// One request with the given headers; a blocking libsoup client on its own context.
Reply request(const std::string& method, const std::string& url, std::map<std::string, std::string> headers = {}) {
  // A new session for each call, so no connection left open by an earlier request is reused.
  SoupSession* session = soup_session_new();
  SoupMessage* msg = soup_message_new(method.c_str(), url.c_str());
  for (auto& [k, v] : headers) soup_message_headers_replace(soup_message_get_request_headers(msg), k.c_str(), v.c_str());
  GError* err = nullptr;
  GBytes* body = soup_session_send_and_read(session, msg, nullptr, &err);
  Reply r;
  if (err) {
    r.status = -1;
    r.body = err->message;
    g_clear_error(&err);
  } else {
    r.status = static_cast<int>(soup_message_get_status(msg));
    gsize n = 0;
    // The data pointer is null for an empty body, such as the reply to HEAD, and a null pointer
    // must not reach assign.
    const char* data = static_cast<const char*>(g_bytes_get_data(body, &n));
    r.body.assign(data ? data : "", n);
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, soup_message_get_response_headers(msg));
    const char *k, *v;
    while (soup_message_headers_iter_next(&it, &k, &v)) r.headers[k] = v;
  }
  if (body) g_bytes_unref(body);
  g_object_unref(msg);
  g_object_unref(session);
  return r;
}

// Takes resident memory from a line such as "VmRSS:   5120 kB": the label is six characters, and
// stol skips the blanks and stops before the unit. Gives -1 when there is no such line.
long rssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}


// Counts directory entries, so "." and ".." and the descriptor opendir itself uses are included:
// 20 open descriptors give 23. The excess is the same each time and cancels out when two counts
// are compared.
int openDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

// A raw client, for what a well-behaved one never does.
bool connectSocket(int fd, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// The caller owns the descriptor and must close it; -1 means there is nothing to close.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && !connectSocket(fd, port)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed
// connection into an error return, where SIGPIPE would end the whole test program. A failure is
// dropped quietly, as the server may already have hung up.
void sendAll(int fd, const std::string& s) {
  for (std::size_t off = 0; off < s.size();) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

// Reads until the peer closes; the bytes after the header block.
std::string readBody(int fd) {
  // A receive error ends the loop just as a close does, so a reply that was cut off still yields
  // what arrived.
  std::string all;
  char buf[64 * 1024];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  auto end = all.find("\r\n\r\n");
  return end == std::string::npos ? "" : all.substr(end + 4);
}

// Polls a condition for up to 20 s; the loops it ends are all bounded.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 2000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

// A failed assertion here returns from this helper only; the calling test is marked as failed but
// carries on.
void makeSparse(const std::string& path, off_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(::ftruncate(fileno(f), size), 0);  // sparse: no disk, reads as zeros
  std::fclose(f);
}

class MediaServerTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::makeUniqueDir(fs::tempDir(), "lq-media-").value();
    // The upper-case extension makes the Content-Type check cover case folding as well.
    file = dir + "/talk.MP3";
    // The byte at offset i is 'a' + i % 26, so the content of a range can be told from its
    // offsets: 0-3 is "abcd" and 10 is 'k'.
    for (int i = 0; i < 1000; ++i) content.push_back(static_cast<char>('a' + i % 26));
    ASSERT_TRUE(fs::writeFile(file, content));
    // The lookup reads the fixture's members when a request arrives, so a test that uses h-big
    // sets big before asking for it. No file is ever made for h-gone.
    auto s = MediaServer::start([this](std::string_view h) -> std::optional<std::string> {
      if (h == "h-talk") return file;
      if (h == "h-gone") return dir + "/gone.mp3";
      if (h == "h-dir") return dir;
      if (h == "h-big") return big;
      return std::nullopt;
    });
    ASSERT_TRUE(s) << s.error().message();
    server = std::move(*s);
  }
  void TearDown() override {
    // The server goes first: its lookup refers to this fixture, and it may still have files in the
    // directory open.
    server.reset();
    fs::removeAll(dir);
  }

  // The last colon is the one before the port; the first belongs to "http:".
  int port() const { return std::stoi(server->origin().substr(server->origin().rfind(':') + 1)); }
  std::string hostHeader() const { return "Host: " + server->origin().substr(7) + "\r\n"; }

  std::string dir, file, big, content;
  std::unique_ptr<MediaServer> server;
};

TEST_F(MediaServerTest, ServesWholeFilesAndByteRangesUnderKnownHandles) {
  EXPECT_THAT(server->base(), testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/media/"));
  EXPECT_EQ(server->base().rfind(server->origin(), 0), 0u);

  Reply whole = request("GET", server->base() + "h-talk");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, content);
  EXPECT_EQ(whole.headers["Content-Type"], "audio/mpeg");
  EXPECT_EQ(whole.headers["Accept-Ranges"], "bytes");
  EXPECT_EQ(whole.headers["Cache-Control"], "no-store");

  // Both ends of a range are included, so 10-19 is ten bytes, "klmnopqrst".
  Reply part = request("GET", server->base() + "h-talk", {{"Range", "bytes=10-19"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, content.substr(10, 10));
  EXPECT_EQ(part.headers["Content-Range"], "bytes 10-19/1000");
  EXPECT_EQ(part.headers["Content-Length"], "10");

  Reply tail = request("GET", server->base() + "h-talk", {{"Range", "bytes=990-"}});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, content.substr(990));

  // Offsets run from 0 to 999, so 1000 is the first that cannot be satisfied; the reply then names
  // only the size.
  Reply past = request("GET", server->base() + "h-talk", {{"Range", "bytes=1000-"}});
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.headers["Content-Range"], "bytes */1000");

  Reply head = request("HEAD", server->base() + "h-talk");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.headers["Content-Length"], "1000");
}

TEST_F(MediaServerTest, RefusesEverythingElse) {
  const std::string root = server->origin();
  struct Case {
    std::string method, url;
    std::map<std::string, std::string> headers;
    int status;
  };
  const Case cases[] = {
      {"GET", server->base() + "made-up-handle", {}, 404},
      {"GET", server->base() + "", {}, 404},
      {"GET", server->base() + "h-talk/extra", {}, 404},
      {"GET", server->base() + "%2Fetc%2Fpasswd", {}, 404},
      {"GET", server->base() + file, {}, 404},
      {"GET", root + file, {}, 404},
      {"GET", root + "/etc/passwd", {}, 404},
      {"GET", root + "/", {}, 404},
      {"GET", server->base() + "h-gone", {}, 404},  // known handle, file since removed
      {"GET", server->base() + "h-dir", {}, 404},
      {"POST", server->base() + "h-talk", {}, 405},
      {"PUT", server->base() + "h-talk", {}, 405},
      // Another site resolving its name to the loopback address.
      {"GET", server->base() + "h-talk", {{"Host", "evil.example:80"}}, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    Reply r = request(c.method, c.url, c.headers);
    EXPECT_EQ(r.status, c.status);
    // The file's first six bytes are "abcdef", so finding them in a refusal would mean file
    // content had been sent with it.
    EXPECT_EQ(r.body.find("abcdef"), std::string::npos);
  }
}

TEST_F(MediaServerTest, ARangeNearTheEndOfALargeFileReadsOnlyThatPart) {
  big = dir + "/long.wav";
  constexpr off_t kSize = 512LL << 20;
  makeSparse(big, kSize);
  {
    FILE* f = std::fopen(big.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    // Opened with "r+b" because "wb" would cut the file to nothing; the last four bytes are
    // overwritten and the size stays the same.
    std::fseek(f, kSize - 4, SEEK_SET);
    std::fwrite("tail", 1, 4, f);
    std::fclose(f);
  }
  long before = rssKiB();
  // Starting eight bytes before the end gives four zeros from the sparse part and then "tail".
  Reply r = request("GET", server->base() + "h-big", {{"Range", "bytes=" + std::to_string(kSize - 8) + "-"}});
  long after = rssKiB();
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, std::string(4, '\0') + "tail");
  EXPECT_EQ(r.headers["Content-Type"], "audio/wav");
  // Reading the file whole would add its 512 MiB here.
  EXPECT_LT(after - before, 64 * 1024) << "RSS grew from " << before << " to " << after << " KiB";
}


// Several ranges are not served as ranges: the whole file, framed as such.
TEST_F(MediaServerTest, SeveralRangesGetTheWholeFileWithItsOwnLength) {
  // Builds "bytes=0-,0-,..." with forty ranges that each span the whole file; served one after
  // another they would come to 40,000 bytes.
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += i ? ",0-" : "bytes=0-";
  for (const std::string& range : {std::string("bytes=0-9,20-29"), forty}) {
    SCOPED_TRACE(range);
    Reply r = request("GET", server->base() + "h-talk", {{"Range", range}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["Content-Length"], "1000");
    EXPECT_EQ(r.body, content);
    // Uses count because indexing the map would insert the missing name.
    EXPECT_EQ(r.headers.count("Content-Range"), 0u);
  }
}

// A file cut short while its reply is on the way ends the reply, not the program.
TEST_F(MediaServerTest, AFileThatShrinksWhileServedEndsTheReply) {
  big = dir + "/long.wav";
  constexpr off_t kSize = 256LL << 20;
  makeSparse(big, kSize);
  // A raw socket lets the test stop reading after the first bytes. The rest of 256 MiB does not
  // fit in the socket buffers, so the server is still sending when the file is cut to 1 MiB.
  int fd = connectTo(port());
  ASSERT_GE(fd, 0);
  std::string forty;  // what made libsoup copy the whole mapped file, before
  for (int i = 0; i < 40; ++i) forty += i ? ",0-" : "bytes=0-";
  sendAll(fd, "GET /media/h-big HTTP/1.1\r\n" + hostHeader() + "Range: " + forty + "\r\n\r\n");
  char first[4096];
  ASSERT_GT(::recv(fd, first, sizeof first, 0), 0);  // the reply has begun
  ASSERT_EQ(::truncate(big.c_str(), 1 << 20), 0);
  std::string rest = readBody(fd);
  ::close(fd);
  EXPECT_LT(static_cast<off_t>(rest.size()), kSize / 2);
  // A fatal signal while serving would have ended this process too, so a normal answer shows the
  // server lives on.
  Reply after = request("GET", server->base() + "h-talk", {{"Range", "bytes=0-3"}});
  EXPECT_EQ(after.status, 206);
  EXPECT_EQ(after.body, "abcd");
}

// Clients that close at once, and clients that never finish a request, cost nothing
// once they are gone, and the player is answered all along.
TEST_F(MediaServerTest, HostileClientsLeaveNoDescriptorsOrMemoryBehind) {
  big = dir + "/long.wav";
  makeSparse(big, 50LL << 20);
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += i ? ",0-" : "bytes=0-";
  // What client and server set up on first use is in place before the baselines are taken, and so
  // does not count as growth.
  ASSERT_EQ(request("GET", server->base() + "h-talk", {{"Range", "bytes=0-0"}}).status, 206);  // warm
  const int fds0 = openDescriptors();
  const long rss0 = rssKiB();

  const std::string requests[] = {
      "GET /media/h-big HTTP/1.1\r\n" + hostHeader() + "Range: " + twenty + "\r\n\r\n",
      "GET /media/h-big HTTP/1.1\r\nHost: evil.example\r\n\r\n",  // 403
      "GET /media/nothing HTTP/1.1\r\n" + hostHeader() + "\r\n",      // 404
      "GET /media/h-big HTTP/1.1\r\n" + hostHeader() + "\r\n",
  };
  for (int i = 0; i < 1100; ++i) {
    int fd = connectTo(port());
    ASSERT_GE(fd, 0) << i;
    // Cycles through the four requests, 275 times each, and closes without reading any of the
    // reply.
    sendAll(fd, requests[i % 4]);
    ::close(fd);
  }
  std::vector<int> slow;
  for (int i = 0; i < 1000; ++i) {
    int fd = connectTo(port());
    ASSERT_GE(fd, 0) << i;
    // Stops in the middle of a header name, so the server keeps waiting for the rest. The
    // process's descriptor limit must leave room for a thousand such client ends.
    sendAll(fd, "GET /media/h-talk HTTP/1.1\r\nHo");
    slow.push_back(fd);
  }
  Reply r = request("GET", server->base() + "h-talk", {{"Range", "bytes=100-199"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, content.substr(100, 100));
  for (int fd : slow) ::close(fd);

  // The server notices the closed connections in its own time, hence the polling. Memory is
  // measured only after this, when the connections are gone.
  EXPECT_TRUE(eventually([&] { return openDescriptors() <= fds0 + 2; }))
      << openDescriptors() << " descriptors open, " << fds0 << " before";
  const long rss1 = rssKiB();
  // The bound is below the 50 MiB size of the file, so even one whole copy of it kept in memory
  // would show.
  EXPECT_LT(rss1 - rss0, 32 * 1024) << "RSS grew from " << rss0 << " to " << rss1 << " KiB";
  std::printf("after 2,100 hostile clients: %d descriptors (%d before), RSS %ld KiB (%ld before)\n",
              openDescriptors(), fds0, rss1, rss0);
  EXPECT_EQ(request("GET", server->base() + "h-talk").body, content);
}

// Accepting fails while the process has no descriptor to spare; the server listens
// on and answers once there are some again.
TEST_F(MediaServerTest, AnAcceptThatFailsDoesNotStopTheListener) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int waiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // made before the table is full
  ASSERT_GE(waiting, 0);
  rlimit low = saved;
  // Only the soft limit is lowered, so the process may raise it again later. With 20 descriptors
  // open and no gaps in their numbers the limit becomes 39, which leaves 19 for the loop below to
  // use up.
  low.rlim_cur = static_cast<rlim_t>(openDescriptors() + 16);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);
  // The kernel completes the connection from the listen backlog before the server accepts it, so
  // connect succeeds and the request waits in the socket's buffer.
  ASSERT_TRUE(connectSocket(waiting, port()));  // its accept fails
  sendAll(waiting, "GET /media/h-talk HTTP/1.1\r\n" + hostHeader() + "\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // several failed accepts
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);  // room again at once, not one by one
  for (int fd : fillers) ::close(fd);
  // The same connection that could not be accepted before is served now, without the client trying
  // again.
  EXPECT_EQ(readBody(waiting), content);
  ::close(waiting);
  EXPECT_EQ(request("GET", server->base() + "h-talk").body, content);
}

// The paths need not exist: the type comes from the name alone, and a name without an extension
// gets the generic binary type.
TEST(MediaType, ByExtensionAnyCase) {
  EXPECT_EQ(mediaType("/a/b.MP3"), "audio/mpeg");
  EXPECT_EQ(mediaType("x.m4a"), "audio/mp4");
  EXPECT_EQ(mediaType("x.mkv"), "video/x-matroska");
  EXPECT_EQ(mediaType("x.webm"), "video/webm");
  EXPECT_EQ(mediaType("noext"), "application/octet-stream");
}

}  // namespace
}  // namespace lq::shell

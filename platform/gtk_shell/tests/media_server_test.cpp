#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "platform/fs.hpp"
#include "platform/gtk_shell/media_server.hpp"
#include "tests/common.hpp"

namespace lq::shell {
namespace {

struct Reply {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
};

// One request with the given headers; a blocking libsoup client on its own context.
Reply request(const std::string& method, const std::string& url, std::map<std::string, std::string> headers = {}) {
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

long rssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

class MediaServerTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::makeUniqueDir(fs::tempDir(), "lq-media-").value();
    file = dir + "/talk.MP3";
    for (int i = 0; i < 1000; ++i) content.push_back(static_cast<char>('a' + i % 26));
    ASSERT_TRUE(fs::writeFile(file, content));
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
    server.reset();
    fs::removeAll(dir);
  }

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

  Reply part = request("GET", server->base() + "h-talk", {{"Range", "bytes=10-19"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, content.substr(10, 10));
  EXPECT_EQ(part.headers["Content-Range"], "bytes 10-19/1000");
  EXPECT_EQ(part.headers["Content-Length"], "10");

  Reply tail = request("GET", server->base() + "h-talk", {{"Range", "bytes=990-"}});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, content.substr(990));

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
    EXPECT_EQ(r.body.find("abcdef"), std::string::npos);
  }
}

TEST_F(MediaServerTest, ARangeNearTheEndOfALargeFileReadsOnlyThatPart) {
  big = dir + "/long.wav";
  constexpr off_t kSize = 512LL << 20;
  {
    FILE* f = std::fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(::ftruncate(fileno(f), kSize), 0);  // sparse: no disk, reads as zeros
    std::fseek(f, kSize - 4, SEEK_SET);
    std::fwrite("tail", 1, 4, f);
    std::fclose(f);
  }
  long before = rssKiB();
  Reply r = request("GET", server->base() + "h-big", {{"Range", "bytes=" + std::to_string(kSize - 8) + "-"}});
  long after = rssKiB();
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, std::string(4, '\0') + "tail");
  EXPECT_EQ(r.headers["Content-Type"], "audio/wav");
  // Reading the file whole would add its 512 MiB here.
  EXPECT_LT(after - before, 64 * 1024) << "RSS grew from " << before << " to " << after << " KiB";
}

TEST(MediaType, ByExtensionAnyCase) {
  EXPECT_EQ(mediaType("/a/b.MP3"), "audio/mpeg");
  EXPECT_EQ(mediaType("x.m4a"), "audio/mp4");
  EXPECT_EQ(mediaType("x.mkv"), "video/x-matroska");
  EXPECT_EQ(mediaType("x.webm"), "video/webm");
  EXPECT_EQ(mediaType("noext"), "application/octet-stream");
}

}  // namespace
}  // namespace lq::shell

// A download of a few hundred MiB, generated while it is served, must not grow the
// process: memory stays at one copy buffer whatever the size.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "core/models/models.hpp"
#include "core/models/tests/server.hpp"
#include "platform/fs.hpp"

using namespace lq;
using namespace lq::models;
using namespace lq::models::test;

namespace {

// Returns the number from a "Field:   1234 kB" line: the appended colon stops a longer field name
// from matching, and stoll skips the leading whitespace and stops at the unit. Gives -1 if the
// file can't be read or the field is absent.
std::int64_t statusKiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

// Writing 5 makes Linux reset VmHWM, the peak resident size, to the current one. The explicit
// flush pushes the write out here, so a kernel refusal shows in the result.
bool resetPeak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  return bool(f.flush());
}

TEST(DownloadMemory, StaysFlatForAFewHundredMiB) {
  EnvGuard p1{"HTTP_PROXY", std::nullopt}, p2{"http_proxy", std::nullopt}, p3{"NO_PROXY", std::nullopt};
  std::int64_t mib = 320;
  if (const char* v = std::getenv("LQ_MEMORY_TEST_MIB")) mib = std::atoll(v);
  const std::uint64_t size = std::uint64_t(mib) << 20;
  static constexpr std::uint64_t seed = 1234;
  static constexpr std::size_t block = 64 * 1024;

  // The expected SHA-1 is built one block at a time, so the test never holds the whole body
  // either. At 320 MiB that is 5120 blocks of 64 KiB.
  std::string want;
  {
    std::string buf(block, '\0');
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(md.get(), EVP_sha1(), nullptr);
    for (std::uint64_t off = 0; off < size; off += block) {
      fillBody(buf.data(), block, seed, off);
      EVP_DigestUpdate(md.get(), buf.data(), std::min<std::uint64_t>(block, size - off));
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(md.get(), out, &len);
    char hex[3];
    for (unsigned i = 0; i < len; ++i) {
      std::snprintf(hex, sizeof hex, "%02x", out[i]);
      want += hex;
    }
  }

  Server server(Server::Scheme::Http);
  server.raw().Get("/remote-big.bin", [&](const httplib::Request&, httplib::Response& res) {
    // Shared ownership keeps the buffer alive after this handler returns, since the provider runs
    // later, while the response is being written.
    auto buf = std::make_shared<std::string>(block, '\0');
    res.set_content_provider(size, "application/octet-stream",
                             [buf, size](std::size_t off, std::size_t, httplib::DataSink& sink) {
                               // Sends at most one block per call; httplib calls again with a
                               // higher offset until size bytes are out. Seed and offsets follow
                               // the hash loop, so the digests agree.
                               std::size_t n = std::min<std::uint64_t>(block, size - off);
                               fillBody(buf->data(), n, seed, off);
                               return sink.write(buf->data(), n);
                             });
  });
  std::string saved = baseURL();
  setBaseURL(server.origin() + "/");
  TempDir dir;
  Entry e{"big", "remote-big.bin", std::int64_t(size), want};

  // Warm the client and the server's threads so their one-time allocations are
  // not counted as growth.
  Entry tiny{"tiny", "remote-tiny.bin", 3, sha1Hex("abc")};
  server.serve("/remote-tiny.bin", "abc");
  ASSERT_TRUE(Download(Context::background(), tiny, dir.path(), {}));

  // Reset after the warm-up and before reading the baseline, so earlier peaks don't count towards
  // the growth.
  ASSERT_TRUE(resetPeak());
  const std::int64_t base = statusKiB("VmRSS");
  std::int64_t reports = 0;
  auto start = std::chrono::steady_clock::now();
  auto r = Download(Context::background(), e, dir.path(), [&](std::int64_t, std::int64_t) { ++reports; });
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::int64_t peak = statusKiB("VmHWM");
  // Restored ahead of the ASSERT below, which leaves the test on failure.
  setBaseURL(saved);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*fs::fileSize(dir / e.LocalFile()), std::int64_t(size));
  // One progress report per full 2 MiB: 160 for the default 320 MiB.
  EXPECT_EQ(reports, std::int64_t(size / (2 << 20)));

  const std::int64_t growthKiB = peak - base;
  std::cout << "[ memory ] " << mib << " MiB in " << secs << " s; peak RSS growth " << growthKiB << " KiB (base "
            << base << " KiB)\n";
  RecordProperty("peak_rss_growth_kib", std::to_string(growthKiB));
  RecordProperty("body_mib", std::to_string(mib));
  // Server and client share this process, so the 16 MiB allowance covers both ends; holding the
  // default body in memory would exceed it twentyfold.
  EXPECT_LT(growthKiB, 16 * 1024);
}

}  // namespace

// Serves one local file on loopback and fetches it, in the same run, with Download
// and with `curl -o` followed by `sha1sum`, printing both throughputs and their ratio.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/models/models.hpp"
#include "core/models/tests/server.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

using namespace lq;
using namespace lq::models;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "lq_bench_download: %s\n", msg.c_str());
  std::exit(1);
}

// Two digits per byte with leading zeros kept, so 0x0a gives "0a" and the 20 bytes of a SHA-1 give
// 40 characters, the form sha1sum prints. The third char of b holds the terminator.
std::string hex(const unsigned char* md, unsigned len) {
  std::string out;
  char b[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(b, sizeof b, "%02x", md[i]);
    out += b;
  }
  return out;
}

// Writes size bytes of generated data to path and gives their SHA-1.
std::string makeSource(const std::string& path, std::uint64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot create " + path);
  std::vector<char> buf(1 << 20);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha1(), nullptr);
  for (std::uint64_t off = 0; off < size; off += buf.size()) {
    // The last piece may be shorter: 2.5 MiB would go out as 1, 1 and 0.5.
    std::size_t n = std::min<std::uint64_t>(buf.size(), size - off);
    lq::models::test::fillBody(buf.data(), n, 99, off);
    // A short write counts as a failure too, so the file on disk cannot differ in length from what
    // is hashed.
    if (::write(fd, buf.data(), n) != ssize_t(n)) die("cannot write " + path);
    // Hashed from the same buffer as it is written, which saves reading the file back.
    EVP_DigestUpdate(md, buf.data(), n);
  }
  ::close(fd);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(md, out, &len);
  EVP_MD_CTX_free(md);
  return hex(out, len);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = 512;
  int runs = 3;
  bool https = false;
  // An option given last without its value matches no branch and ends in the usage message.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--mib" && i + 1 < argc) {
      mib = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (a == "--https") {
      https = true;
    } else {
      die("usage: lq_bench_download [--mib N] [--runs N] [--https]");
    }
  }
  // Text that is not a number parses as 0 and is refused here. The medians below also rely on at
  // least one run.
  if (mib == 0 || runs <= 0) die("--mib and --runs must be positive");
  // curl obeys these variables, and a proxy between it and the loopback server would distort the
  // timings.
  for (const char* v : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    ::unsetenv(v);
  }

  lq::models::test::TempDir dir;
  const std::uint64_t size = mib << 20;
  const std::string source = dir / "source.bin";
  const std::string sha1 = makeSource(source, size);

  lq::models::test::Server server(https ? lq::models::test::Server::Scheme::Https : lq::models::test::Server::Scheme::Http);
  // OpenSSL takes its default CA file from this variable; curl is given the same file by --cacert
  // below.
  if (https) ::setenv("SSL_CERT_FILE", lq::models::test::TestPki::get().caFile.c_str(), 1);
  // The handler holds source and size by reference, so both are declared before the server and
  // outlive it.
  server.raw().Get("/source.bin", [&](const httplib::Request&, httplib::Response& res) {
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    auto buf = std::make_shared<std::vector<char>>(256 * 1024);
    // The body is sent after the handler has returned, so the callbacks own what they need: the
    // descriptor by value, closed by the last one, and the buffer through a shared pointer.
    res.set_content_provider(
        size, "application/octet-stream",
        [fd, buf](std::size_t off, std::size_t len, httplib::DataSink& sink) {
          // Sends at most 256 KiB a call and is called again with a later offset until the whole
          // size is out; a false return aborts the response.
          ssize_t n = ::pread(fd, buf->data(), std::min(len, buf->size()), off_t(off));
          return n > 0 && sink.write(buf->data(), std::size_t(n));
        },
        [fd](bool) { ::close(fd); });
  });
  setBaseURL(server.origin() + "/");
  const std::string url = server.origin() + "/source.bin";
  const Entry entry{"bench", "source.bin", std::int64_t(size), sha1};
  const std::string ours = dir / "ours", theirs = dir / "theirs.bin";

  std::vector<double> oursS, theirsS, curlS;
  for (int run = 0; run < runs; ++run) {
    // Alternate the order so neither side always finds the caches warmer.
    for (int side = 0; side < 2; ++side) {
      // Run 0 starts with Download, run 1 with curl, run 2 with Download again.
      bool mine = (side == 0) == (run % 2 == 0);
      // Both results are removed before the clock starts, so each side begins with nothing on disk
      // and the deletion is not timed.
      fs::removeAll(ours);
      ::unlink(theirs.c_str());
      auto start = Clock::now();
      if (mine) {
        auto r = Download(Context::background(), entry, ours, {});
        if (!r) die("Download: " + r.error().message());
        oursS.push_back(seconds(Clock::now() - start));
      } else {
        // With -f an HTTP error becomes a failing exit status instead of an error page saved as
        // the file.
        std::vector<std::string> args = {"-s", "-S", "-f", "-o", theirs, url};
        if (https) args.insert(args.begin(), {"--cacert", lq::models::test::TestPki::get().caFile});
        auto c = runCombined(Context::background(), "curl", args);
        if (!c.status) die("curl: " + c.output);
        // A lap on the same clock: the sha1sum time is added on top of it below, so curlS is a
        // part of theirsS and not a separate measurement.
        curlS.push_back(seconds(Clock::now() - start));
        auto h = runCombined(Context::background(), "sha1sum", {theirs});
        if (!h.status) die("sha1sum: " + h.output);
        theirsS.push_back(seconds(Clock::now() - start));
        // Compared after the time is taken, so the check costs curl's side nothing. The first 40
        // characters are the digest; the file name follows.
        if (h.output.substr(0, 40) != sha1) die("sha1sum disagrees: " + h.output);
      }
    }
  }

  // Takes a copy, so sorting leaves the caller's times in run order for printing. With 3 runs it
  // picks the middle one, with 4 the upper of the middle two.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double mb = double(size) / (1 << 20);
  std::printf("file: %llu MiB over %s on loopback, %d runs each\n", (unsigned long long)mib, https ? "HTTPS" : "HTTP",
              runs);
  auto line = [&](const char* name, const std::vector<double>& s) {
    std::printf("%-22s median %7.3f s  %8.1f MiB/s  (runs:", name, median(s), mb / median(s));
    for (double x : s) std::printf(" %.3f", x);
    std::printf(")\n");
  };
  line("Download", oursS);
  line("curl -o + sha1sum", theirsS);
  line("  of which curl -o", curlS);
  // The size cancels out, leaving their time over ours: 3 s against 2 s prints 1.50, and above 1
  // means Download was faster.
  std::printf("ratio (ours / theirs): %.2f\n", (mb / median(oursS)) / (mb / median(theirsS)));
  return 0;
}

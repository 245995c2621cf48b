/*
 * Reads and cuts 16-bit mono WAV files and joins the transcripts of the cuts. ReadWavHeader
 * locates the samples, FindSilences measures them in 10 ms frames, and PlanCuts picks silence
 * midpoints near an even split. WriteWavPiece copies one stretch into a WAV of its own, and
 * StitchJson moves each piece's times by its offset and merges the segments into one document.
 * Times are milliseconds throughout and are turned into sample positions only where the audio is
 * read or copied.
 */
#include "core/engine/whispercpp/pieces.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/output/output.hpp"
#include "platform/utf8.hpp"

namespace lq::engine::whispercpp {

namespace {

constexpr std::int64_t kFrameMs = 10;

// The top byte is widened to unsigned first, as shifting it by 24 in a plain int could reach the
// sign bit.
std::uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Closes on every path out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads exactly n bytes or fails. A file that ends early also returns false, and then errno may be
// 0, which is why callers put EIO in its place.
bool readAll(int fd, void* buf, std::size_t n, std::uint64_t at) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    at += static_cast<std::uint64_t>(r);
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool writeAll(int fd, const void* buf, std::size_t n) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    const ssize_t r = ::write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// Mean power against full scale, in decibels: a steady level of a tenth of full scale gives -20.
// Digital silence, and an empty frame, give -120 instead of the logarithm of 0.
double frameDb(const std::int16_t* s, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
  const double ms = n ? sum / static_cast<double>(n) / (32768.0 * 32768.0) : 0;
  return ms > 1e-12 ? 10 * std::log10(ms) : -120;
}

// Quiet runs among the frames' levels. Loud frames set the bar: a quiet recording's
// speech must not pass for silence, a noisy room's hum need not be silent.
std::vector<Span> quietRuns(const std::vector<double>& db, std::int64_t minMs) {
  std::vector<Span> out;
  if (db.empty()) return out;
  std::vector<double> sorted = db;
  // The level that nine tenths of the frames do not exceed; nth_element finds it without sorting
  // everything. The index stays inside because the list is not empty.
  const auto at = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() * 9 / 10);
  std::nth_element(sorted.begin(), at, sorted.end());
  // The bar lies 20 dB under the loud frames but never above -40. Loud frames at -15 give -40, as
  // -35 would be too high; at -30 they give -50.
  const double bar = std::min(-40.0, *at - 20.0);
  std::int64_t runStart = -1;
  // Goes one step past the last frame, so that a quiet run reaching the end is closed as well.
  for (std::size_t i = 0; i <= db.size(); ++i) {
    const bool quiet = i < db.size() && db[i] < bar;
    if (quiet && runStart < 0) runStart = static_cast<std::int64_t>(i);
    if (!quiet && runStart >= 0) {
      // Frames 100 to 149 make the span 1000 to 1500 ms, its end exclusive.
      const Span s{runStart * kFrameMs, static_cast<std::int64_t>(i) * kFrameMs};
      if (s.endMs - s.startMs >= minMs) out.push_back(s);
      runStart = -1;
    }
  }
  return out;
}

}  // namespace

lq::Result<Wav> ReadWavHeader(const std::string& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail(systemError(errno, "open", path));
  const off_t size = ::lseek(f.fd, 0, SEEK_END);
  auto bad = [&](const char* why) { return fail(path + " is not a 16-bit mono WAV file: " + why); };
  unsigned char h[12];
  if (size < 12 || !readAll(f.fd, h, 12, 0) || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0)
    return bad("no RIFF/WAVE header");
  Wav w;
  bool haveFmt = false;
  // Walks the chunks in file order, skipping unknown ones, until the samples are found.
  for (std::uint64_t at = 12; at + 8 <= static_cast<std::uint64_t>(size);) {
    unsigned char c[8];
    if (!readAll(f.fd, c, 8, at)) break;
    const std::uint64_t len = le32(c + 4);
    if (std::memcmp(c, "fmt ", 4) == 0) {
      unsigned char fmt[16];
      if (len < 16 || !readAll(f.fd, fmt, 16, at + 8)) return bad("short format chunk");
      const int format = le16(fmt), channels = le16(fmt + 2), bits = le16(fmt + 14);
      if ((format != 1 && format != 0xFFFE) || channels != 1 || bits != 16) return bad("not 16-bit mono PCM");
      w.rate = static_cast<int>(le32(fmt + 4));
      if (w.rate <= 0) return bad("no sample rate");
      haveFmt = true;
    } else if (std::memcmp(c, "data", 4) == 0) {
      if (!haveFmt) return bad("data before the format");
      w.dataOffset = at + 8;
      // A writer that could not seek back leaves the size unset: the file's end is the data's.
      const std::uint64_t room = static_cast<std::uint64_t>(size) - w.dataOffset;
      // Two bytes a sample. The smaller of stated and real length keeps later reads within the
      // file.
      w.samples = std::min(len, room) / 2;
      return w;
    }
    // Chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14.
    at += 8 + len + (len & 1);
  }
  return bad("no data chunk");
}

std::vector<Span> FindSilences(const std::vector<std::int16_t>& samples, int rate, std::int64_t minMs) {
  const std::size_t frame = static_cast<std::size_t>(rate) * kFrameMs / 1000;
  std::vector<double> db;
  // Below 100 Hz a frame has no samples, and the loop would never advance.
  if (frame == 0) return {};
  // 160 samples a frame at 16000 Hz; an incomplete last frame is left out.
  for (std::size_t i = 0; i + frame <= samples.size(); i += frame) db.push_back(frameDb(samples.data() + i, frame));
  return quietRuns(db, minMs);
}

lq::Result<std::vector<Span>> FindSilences(const std::string& wavPath, const Wav& wav, std::int64_t minMs) {
  Fd f{::open(wavPath.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail(systemError(errno, "open", wavPath));
  const std::size_t frame = static_cast<std::size_t>(wav.rate) * kFrameMs / 1000;
  if (frame == 0) return std::vector<Span>{};
  const std::size_t perChunk = frame * 1000;  // 10 s a read
  std::vector<std::int16_t> buf(perChunk);
  std::vector<double> db;
  db.reserve(wav.samples / frame + 1);
  for (std::uint64_t done = 0; done + frame <= wav.samples;) {
    // Rounded down to whole frames, so no frame straddles two reads. The loop's condition leaves
    // at least one frame, so n is not 0.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(perChunk, (wav.samples - done) / frame * frame));
    if (!readAll(f.fd, buf.data(), n * 2, wav.dataOffset + done * 2)) return fail(systemError(errno ? errno : EIO, "read", wavPath));
    for (std::size_t i = 0; i < n; i += frame) db.push_back(frameDb(buf.data() + i, frame));
    done += n;
  }
  return quietRuns(db, minMs);
}

// May return fewer cuts than asked for, even none. For 600000 ms in 4 pieces of at least 120000,
// with silences centred on 140000 and 250000, the first target of 150000 takes 140000. The other
// silence is then only 110000 further on, so the later targets find nothing and one cut remains.
std::vector<std::int64_t> PlanCuts(std::int64_t durationMs, const std::vector<Span>& silences, int pieces,
                                   std::int64_t minPieceMs) {
  std::vector<std::int64_t> cuts;
  if (pieces < 2 || minPieceMs <= 0 || durationMs < 2 * minPieceMs) return cuts;
  const int n = static_cast<int>(std::min<std::int64_t>(pieces, durationMs / minPieceMs));
  std::int64_t prev = 0;
  for (int k = 1; k < n; ++k) {
    const std::int64_t target = durationMs * k / n;
    std::int64_t best = -1;
    for (const Span& s : silences) {
      const std::int64_t mid = (s.startMs + s.endMs) / 2;
      // Keeps the minimum length on both sides, measured from the previous cut; this also puts the
      // cuts in rising order.
      if (mid - prev < minPieceMs || durationMs - mid < minPieceMs) continue;
      if (best < 0 || std::llabs(mid - target) < std::llabs(best - target)) best = mid;
    }
    if (best < 0) continue;
    cuts.push_back(best);
    prev = best;
  }
  return cuts;
}

Status WriteWavPiece(const std::string& wavPath, const Wav& wav, std::int64_t fromMs, std::int64_t toMs,
                     const std::string& outPath) {
  // Neighbouring pieces pass the same bound and so get the same sample: nothing is lost or heard
  // twice. Times outside the recording are clamped to its ends.
  const auto sampleAt = [&](std::int64_t ms) {
    return std::min<std::uint64_t>(wav.samples, static_cast<std::uint64_t>(std::max<std::int64_t>(0, ms)) * wav.rate / 1000);
  };
  const std::uint64_t from = sampleAt(fromMs), to = std::max(from, sampleAt(toMs));
  const std::uint64_t bytes = (to - from) * 2;
  // The header's 32-bit size field has to hold 36 + bytes.
  if (bytes > 0xFFFFFFFFull - 36) return fail("audio piece too long for a WAV file: " + outPath);
  Fd in{::open(wavPath.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return fail(systemError(errno, "open", wavPath));
  // O_EXCL makes an existing file of that name an error rather than overwriting it.
  Fd out{::open(outPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  if (out.fd < 0) return fail(systemError(errno, "create", outPath));
  unsigned char h[44];
  // Written byte by byte, lowest first, as WAV requires whatever the machine's own order.
  auto put32 = [&](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  auto put16 = [&](int at, std::uint16_t v) {
    h[at] = static_cast<unsigned char>(v);
    h[at + 1] = static_cast<unsigned char>(v >> 8);
  };
  std::memcpy(h, "RIFF", 4);
  put32(4, static_cast<std::uint32_t>(36 + bytes));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 1);
  put32(24, static_cast<std::uint32_t>(wav.rate));
  // Bytes a second: one channel of two-byte samples.
  put32(28, static_cast<std::uint32_t>(wav.rate * 2));
  put16(32, 2);
  put16(34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(40, static_cast<std::uint32_t>(bytes));
  if (!writeAll(out.fd, h, sizeof h)) return fail(systemError(errno, "write", outPath));
  std::vector<char> buf(1 << 20);
  for (std::uint64_t done = 0; done < bytes;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), bytes - done));
    if (!readAll(in.fd, buf.data(), n, wav.dataOffset + from * 2 + done)) return fail(systemError(errno ? errno : EIO, "read", wavPath));
    if (!writeAll(out.fd, buf.data(), n)) return fail(systemError(errno, "write", outPath));
    done += n;
  }
  return {};
}

namespace {
// Moves the numeric offsets and rewrites the matching text stamps from them, so the two agree. An
// element without offsets stays as it is.
void shift(nlohmann::ordered_json& el, std::int64_t by) {
  auto off = el.find("offsets");
  if (off == el.end() || !off->is_object()) return;
  auto ts = el.find("timestamps");
  for (const char* key : {"from", "to"}) {
    auto v = off->find(key);
    if (v == off->end() || !v->is_number_integer()) continue;
    *v = v->get<std::int64_t>() + by;
    if (ts != el.end() && ts->is_object()) (*ts)[key] = output::ToolStamp(v->get<std::int64_t>());
  }
}
}  // namespace

lq::Result<std::string> StitchJson(const std::vector<PieceJson>& pieces) {
  nlohmann::ordered_json whole;
  auto all = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Without exceptions a parse error yields a discarded value, which the check below turns into
    // a failure naming the piece.
    auto doc = nlohmann::ordered_json::parse(utf8::sanitize(pieces[i].text), nullptr, /*allow_exceptions=*/false);
    auto segs = doc.is_object() ? doc.find("transcription") : doc.end();
    if (doc.is_discarded() || !doc.is_object() || segs == doc.end() || !segs->is_array())
      return fail("the transcript of piece " + std::to_string(i + 1) + " is not the tool's JSON");
    for (auto& seg : *segs) {
      if (!seg.is_object()) continue;
      shift(seg, pieces[i].offsetMs);
      if (auto toks = seg.find("tokens"); toks != seg.end() && toks->is_array())
        for (auto& t : *toks)
          if (t.is_object()) shift(t, pieces[i].offsetMs);
      all.push_back(std::move(seg));
    }
    // The first document supplies everything besides the segments. It is moved only after its
    // segments have been taken out, and the emptied array is replaced at the end.
    if (i == 0) whole = std::move(doc);
  }
  if (pieces.empty()) return fail("no pieces to stitch");
  whole["transcription"] = std::move(all);
  return whole.dump(2) + "\n";
}

}  // namespace lq::engine::whispercpp

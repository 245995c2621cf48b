/*
 * Holds the fixed table of downloadable models, the address they come from, and small text helpers
 * for the download code. A download appends an entry's Remote to baseURL(), then compares the
 * digest text made by toHex with the entry's SHA-1 passed through lower. The address is the only
 * state that changes, and baseMu guards it; the table is built once and then only read.
 */
#include <cctype>
#include <mutex>

#include "core/models/internal.hpp"
#include "core/models/models.hpp"

namespace lq::models {

const std::vector<Entry>& Catalog() {
  // Built on the first call, which the language makes thread-safe, and const from then on, so
  // callers may keep the reference while the program runs. The remote file name is stored because
  // it cannot be derived from the model name: large-turbo is fetched as ggml-large-v3-turbo.bin.
  static const std::vector<Entry> entries = {
      {"tiny", "ggml-tiny.bin", 77691713, "bd577a113a864445d4c299885e0cb97d4ba92b5f"},
      {"base", "ggml-base.bin", 147951465, "465707469ff3a37a2b9b8d8f89f2f99de7299dac"},
      {"small", "ggml-small.bin", 487601967, "55356645c2b361a969dfd0ef2c5a50d530afd8d5"},
      {"medium", "ggml-medium.bin", 1533763059, "fd9727b6e1217c2f614f9b698455c4ffd82463b4"},
      {"large-turbo", "ggml-large-v3-turbo.bin", 1624555275, "4af2b29d7ec73d781377bfd1758ca957a807e941"},
      {"large-v3-q5_0", "ggml-large-v3-q5_0.bin", 1081140203, "e6e2ed78495d403bef4b7cff42ef4aaadcfea8de"},
      {"large-v3", "ggml-large-v3.bin", 3095033483, "ad82bf6a9043ceed055076d0fd39f5f186ff8062"},
  };
  return entries;
}

// Exact, case-sensitive match; the caller gets its own copy, or nullopt for an unknown name.
std::optional<Entry> Find(const std::string& name) {
  for (const Entry& e : Catalog()) {
    if (e.Name == name) return e;
  }
  return std::nullopt;
}

namespace {
std::mutex baseMu;
// Callers hold baseMu, since this hands out a reference to the shared string. The value needs its
// trailing slash, because a download joins it to the file name with no separator.
std::string& baseValue() {
  static std::string v = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/";
  return v;
}
}  // namespace

std::string baseURL() {
  std::lock_guard lock(baseMu);
  // The copy is made before the lock is released, so a later setBaseURL cannot change it under the
  // caller.
  return baseValue();
}

void setBaseURL(std::string url) {
  std::lock_guard lock(baseMu);
  baseValue() = std::move(url);
}

namespace detail {

namespace {
std::string_view standardReason(long code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}
}  // namespace

std::string statusText(long code, std::string_view reason) {
  std::string out = std::to_string(code);
  // The server's own wording wins. HTTP/2 sends none, so 404 with an empty reason becomes "404 Not
  // Found", while a code outside the table, such as 299, stays "299".
  if (reason.empty()) reason = standardReason(code);
  if (!reason.empty()) {
    out += ' ';
    out += reason;
  }
  return out;
}

std::string lower(std::string s) {
  // tolower is undefined for negative values other than EOF, which a plain char above 0x7F can be,
  // hence the unsigned cast.
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

std::string toHex(const unsigned char* bytes, unsigned len) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    // High half first: 0xa9 gives 'a', then '9'.
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace detail
}  // namespace lq::models

/*
 * Turns page messages into binding calls and backend events into scripts, and decodes what a drag
 * brings along. For a call, route tells where and how long it may run, and handle then parses the
 * message again, checks the key, runs the binding and builds the JSON reply. For events, push
 * queues encoded entries and says when a flush must be scheduled; take empties the queue into one
 * script. EventQueue guards its state with a mutex, while a Router is not changed by calls once
 * make has built it.
 */
#include "platform/gtk_shell/bridge.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>

#include <nlohmann/json.hpp>

#include "platform/utf8.hpp"

namespace lq::shell {

using nlohmann::json;

std::string encodeJson(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

namespace {

std::string okReply(const json& value) {
  std::string s = R"({"ok":true,"value":)";
  s += encodeJson(value);
  s += '}';
  return s;
}

}  // namespace

std::string errorReply(std::string_view message, std::string_view kind) {
  json r{{"ok", false}, {"error", std::string(message)}};
  if (!kind.empty()) r["kind"] = std::string(kind);
  return encodeJson(r);
}

Result<Router> Router::make(std::vector<Binding> bindings) {
  Router r;
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    // The index holds positions, not pointers, so it stays right when the vector is moved into the
    // router below.
    if (!r.index_.emplace(bindings[i].name, i).second) return fail("bound method " + bindings[i].name + " is bound twice");
  }
  r.bindings_ = std::move(bindings);
  return r;
}

// Does not check the key: it only picks the lane and limit, and handle does the refusing. A
// message that is malformed or names an unknown method gets the default Route, as no binding will
// run for it.
Router::Route Router::route(std::string_view message) const {
  // With exceptions off, bad JSON yields a discarded value, which is no object and so ends at the
  // next test.
  json call = json::parse(message, nullptr, false);
  if (!call.is_object()) return {};
  auto m = call.find("method");
  if (m == call.end() || !m->is_string()) return {};
  auto it = index_.find(m->get<std::string>());
  if (it == index_.end()) return {};
  const Binding& b = bindings_[it->second];
  return Route{b.lane, b.timeLimit};
}

Router::Reply Router::handle(std::string_view message, std::string_view key) const {
  Reply reply;
  json call = json::parse(message, nullptr, false);
  // Comes before the other tests, so with a key set, even text that is not JSON gets this answer
  // and reply.method stays empty.
  if (!key.empty()) {
    auto given = call.is_object() ? call.find("key") : call.end();
    if (given == call.end() || !given->is_string() || given->get<std::string>() != key) {
      reply.text = errorReply("calls are taken only from the page");
      return reply;
    }
  }
  if (call.is_discarded() || !call.is_object() || !call.contains("method") || !call["method"].is_string()) {
    reply.text = errorReply("malformed call");
    return reply;
  }
  // Set before the lookup, so the replies for an unknown method, bad arguments or a thrown
  // exception also carry the name.
  reply.method = call["method"].get<std::string>();
  auto it = index_.find(reply.method);
  if (it == index_.end()) {
    reply.text = errorReply("unknown method: " + reply.method);
    return reply;
  }
  auto args = call.find("args");
  if (args == call.end() || !args->is_array()) {
    reply.text = errorReply(reply.method + ": arguments must be a list");
    return reply;
  }
  try {
    // A binding can fail in two ways: an error result, whose problem name goes along as kind, or
    // an exception, which becomes a message without kind.
    auto result = bindings_[it->second].call(*args);
    reply.text = result ? okReply(*result)
                        : errorReply(result.error().message(), problemName(result.error().problem()));
  } catch (const std::exception& e) {
    reply.text = errorReply(reply.method + ": " + e.what());
  } catch (...) {
    reply.text = errorReply(reply.method + ": unexpected failure");
  }
  return reply;
}

bool EventQueue::push(const std::string& name, const json& payload) {
  // Encoded before the lock is taken, so a large payload does not hold up other threads.
  std::string entry = "[";
  entry += encodeJson(name);
  entry += ',';
  entry += encodeJson(payload);
  entry += ']';
  std::lock_guard lock(mu_);
  if (closed_) return false;
  q_.push_back(std::move(entry));
  // One flush serves many events: of three pushes in a row on an idle queue, the first returns
  // true and the others false.
  if (scheduled_) return false;
  scheduled_ = true;
  return true;
}

std::string EventQueue::take(std::size_t maxBytes, bool& more) {
  std::deque<std::string> batch;
  {
    std::lock_guard lock(mu_);
    std::size_t bytes = 0;
    // The first event is taken whatever its size, or one larger than maxBytes would block the
    // queue for good. With maxBytes 10 and entries of 6 bytes, the first brings the count to 7
    // with its comma; 7 + 6 exceeds 10, so the second waits.
    while (!q_.empty() && (batch.empty() || bytes + q_.front().size() <= maxBytes)) {
      bytes += q_.front().size() + 1;
      batch.push_back(std::move(q_.front()));
      q_.pop_front();
    }
    more = !q_.empty();
    // While events remain the flag stays set and push keeps returning false, so the caller must
    // take again itself when more is true.
    if (!more) scheduled_ = false;
  }
  if (batch.empty()) return {};
  // The && makes the script do nothing on a page where the runtime's object is absent.
  std::string script = "window.__lumenquill&&window.__lumenquill.deliver([";
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i) script += ',';
    script += batch[i];
  }
  script += "]);";
  return script;
}

void EventQueue::unschedule() {
  std::lock_guard lock(mu_);
  scheduled_ = false;
}

bool EventQueue::reschedule() {
  std::lock_guard lock(mu_);
  // Needed after unschedule(): events queued before it would otherwise lie there until the next
  // push.
  if (scheduled_ || q_.empty() || closed_) return false;
  scheduled_ = true;
  return true;
}

void EventQueue::close() {
  std::lock_guard lock(mu_);
  // Waiting events are dropped as well. A flush already scheduled may still call take, which then
  // finds nothing and returns "".
  closed_ = true;
  q_.clear();
}

std::size_t EventQueue::size() const {
  std::lock_guard lock(mu_);
  return q_.size();
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only s is folded to lower case, so prefix must be given in lower case.
bool iequalsPrefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

bool isLocalHost(std::string_view host) {
  if (host.empty() || host == "localhost") return true;
  std::array<char, 256> name{};
  // One byte less than the array is offered, so the last stays zero and ends the name even if it
  // was cut.
  return gethostname(name.data(), name.size() - 1) == 0 && host == name.data();
}

}  // namespace

std::vector<std::string> pathsFromUriList(std::string_view list) {
  std::vector<std::string> paths;
  while (!list.empty()) {
    // Lines end in CRLF as the format says, but senders also use LF or CR alone.
    auto nl = list.find_first_of("\r\n");
    std::string_view line = list.substr(0, nl);
    // A CRLF pair is cut at the CR, which leaves an empty line before the LF; that one is skipped
    // below.
    list = nl == std::string_view::npos ? std::string_view{} : list.substr(nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#' || !iequalsPrefix(line, "file:")) continue;
    std::string_view rest = line.substr(5);
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      auto slash = rest.find('/');
      if (slash == std::string_view::npos || !isLocalHost(rest.substr(0, slash))) continue;
      // The slash stays, as it is the root of the path.
      rest.remove_prefix(slash);
    }
    if (!rest.starts_with('/')) continue;
    // A query or fragment is not part of a file's name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string path;
    bool ok = true;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      // A NUL, raw or as %00, would cut the path short at the first system call.
      if (rest[i] == '\0') {
        ok = false;
        break;
      }
      if (rest[i] != '%') {
        path += rest[i];
        continue;
      }
      // Both digits must lie inside the text, so "%4" at the end is refused. "%C3" gives 12 and 3,
      // so the byte 12 * 16 + 3 = 195; bytes are not checked for UTF-8, since file names need not
      // be.
      int hi = i + 2 < rest.size() ? hexValue(rest[i + 1]) : -1;
      int lo = i + 2 < rest.size() ? hexValue(rest[i + 2]) : -1;
      if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) {
        ok = false;
        break;
      }
      path += static_cast<char>(hi * 16 + lo);
      // Skips the two digits; the loop's own step passes the '%'.
      i += 2;
    }
    if (ok) paths.push_back(std::move(path));
  }
  return paths;
}

std::vector<std::string> splitPatterns(std::string_view patterns) {
  std::vector<std::string> out;
  while (true) {
    auto semi = patterns.find(';');
    // Without a semicolon semi is npos and substr takes the whole rest; the loop ends after that
    // last piece.
    std::string_view p = patterns.substr(0, semi);
    while (!p.empty() && std::isspace(static_cast<unsigned char>(p.front()))) p.remove_prefix(1);
    while (!p.empty() && std::isspace(static_cast<unsigned char>(p.back()))) p.remove_suffix(1);
    if (!p.empty()) out.emplace_back(p);
    if (semi == std::string_view::npos) break;
    patterns.remove_prefix(semi + 1);
  }
  return out;
}

std::string mimeType(std::string_view path) {
  // Bare types: WebKit takes the value as the MIME type itself, and a stylesheet served
  // as "text/css; charset=utf-8" is ignored. Text is UTF-8 by the page's own declaration.
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  };
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder, so "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
  std::string ext(path.substr(dot));
  // Lower-cased because the table is, so "LOGO.PNG" is found as ".png".
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

namespace {
// Dropped names go to the page in the form that comes back byte for byte.
json encodedPaths(const std::vector<std::string>& paths) {
  json a = json::array();
  for (const auto& p : paths) a.push_back(utf8::encodePath(p));
  return a;
}
}  // namespace

// The list goes in as JSON, which escapes quotes and backslashes in names, so they can't end the
// string they stand in.
std::string dropScript(int x, int y, const std::vector<std::string>& paths) {
  return "window.__lumenquill&&window.__lumenquill.drop(" + std::to_string(x) + "," + std::to_string(y) + "," +
         encodeJson(encodedPaths(paths)) + ");";
}

std::string dragScript(int x, int y) {
  return "window.__lumenquill&&window.__lumenquill.drag(" + std::to_string(x) + "," + std::to_string(y) + ");";
}

// Uses the same entry point as dragScript, with null in place of both coordinates.
std::string dragLeaveScript() { return "window.__lumenquill&&window.__lumenquill.drag(null,null);"; }

}  // namespace lq::shell

#include "platform/gtk_shell/media_server.hpp"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <list>
#include <thread>
#include <utility>

#include "platform/byte_range.hpp"
#include "platform/fs.hpp"

namespace lq::shell {

namespace {

constexpr std::string_view kPrefix = "/media/";

using Clock = std::chrono::steady_clock;

// A player holds one or two connections; a few dozen leave room for seeks.
constexpr std::size_t kMaxConnections = 32;
constexpr int kBacklog = 128;
constexpr int kAcceptBatch = 16;
// From accepting a connection to having its request: a player sends it at once.
constexpr auto kRequestTimeout = std::chrono::seconds(5);
// No byte moving either way for this long ends a connection (a stalled reader too).
constexpr guint kStallSeconds = 15;
constexpr guint kSweepMs = 500;
constexpr guint kAcceptRetryMs = 100;
constexpr std::int64_t kChunk = 64 * 1024;

struct Connection {
  GSocketConnection* conn;  // not owned: libsoup holds it; weakly watched
  GSocket* socket;          // the connection's own
  guint16 port;             // the peer's, which names the connection to its messages
  Clock::time_point acceptedAt;
  bool serving = false;  // its request has been read
  bool shut = false;
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string mediaType(std::string_view path) {
  static const std::pair<const char*, const char*> types[] = {
      {".mp3", "audio/mpeg"},      {".wav", "audio/wav"},       {".m4a", "audio/mp4"},
      {".aac", "audio/aac"},       {".flac", "audio/flac"},     {".ogg", "audio/ogg"},
      {".opus", "audio/ogg"},      {".mp4", "video/mp4"},       {".mov", "video/quicktime"},
      {".mkv", "video/x-matroska"}, {".webm", "video/webm"},
  };
  std::string e = lower(path::ext(path));
  for (auto [ext, type] : types)
    if (e == ext) return type;
  return "application/octet-stream";
}

struct MediaServer::Impl {
  MediaResolver resolve;
  std::string host;  // "127.0.0.1:<port>"
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  SoupServer* server = nullptr;
  GSocket* listener = nullptr;
  GSource* acceptSource = nullptr;
  GSource* retrySource = nullptr;
  GSource* sweepSource = nullptr;
  std::list<Connection> connections;
  bool full = false;  // not accepting until a connection ends
  std::thread thread;

  // --- connections -------------------------------------------------------------

  Result<int> listen() {
    GError* err = nullptr;
    listener = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &err);
    if (listener) {
      GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
      GSocketAddress* addr = g_inet_socket_address_new(lo, 0);
      g_object_unref(lo);
      g_socket_set_blocking(listener, FALSE);
      g_socket_set_listen_backlog(listener, kBacklog);
      bool ok = g_socket_bind(listener, addr, TRUE, &err) && g_socket_listen(listener, &err);
      g_object_unref(addr);
      if (ok) {
        GSocketAddress* bound = g_socket_get_local_address(listener, &err);
        if (bound) {
          int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
          g_object_unref(bound);
          watchListener();
          sweepSource = g_timeout_source_new(kSweepMs);
          g_source_set_callback(sweepSource, &Impl::onSweep, this, nullptr);
          g_source_attach(sweepSource, ctx);
          return port;
        }
      }
    }
    std::string why = err ? err->message : "cannot listen";
    g_clear_error(&err);
    return fail("media server: " + why);
  }

  void watchListener() {
    acceptSource = g_socket_create_source(listener, G_IO_IN, nullptr);
    g_source_set_callback(acceptSource, G_SOURCE_FUNC(&Impl::onIncoming), this, nullptr);
    g_source_attach(acceptSource, ctx);
  }

  static gboolean onIncoming(GSocket*, GIOCondition, gpointer p) { return static_cast<Impl*>(p)->acceptWaiting(); }

  gboolean acceptWaiting() {
    // A few at a time, so the connections this ends are released between them.
    for (int i = 0; i < kAcceptBatch; ++i) {
      if (!makeRoom()) {
        // Every connection is busy replying: the rest wait in the backlog until one ends.
        full = true;
        g_source_unref(std::exchange(acceptSource, nullptr));
        return G_SOURCE_REMOVE;
      }
      GError* err = nullptr;
      GSocket* s = g_socket_accept(listener, nullptr, &err);
      if (!s) {
        bool drained = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
        g_clear_error(&err);
        if (drained) return G_SOURCE_CONTINUE;
        // Out of descriptors, most likely: listen again in a moment rather than spin
        // or stop answering for the rest of the run.
        g_source_unref(std::exchange(acceptSource, nullptr));
        retrySource = g_timeout_source_new(kAcceptRetryMs);
        g_source_set_callback(retrySource, &Impl::onRetry, this, nullptr);
        g_source_attach(retrySource, ctx);
        return G_SOURCE_REMOVE;
      }
      admit(s);
    }
    return G_SOURCE_CONTINUE;
  }

  // Below the cap, or at it with a connection still waiting for its request: the
  // oldest such makes room for the next.
  bool makeRoom() {
    std::size_t live = 0;
    Connection* oldestWaiting = nullptr;
    for (auto& c : connections) {
      if (c.shut) continue;
      ++live;
      if (!c.serving && !oldestWaiting) oldestWaiting = &c;
    }
    if (live < kMaxConnections) return true;
    if (!oldestWaiting) return false;
    shut(*oldestWaiting);
    return true;
  }

  static gboolean onRetry(gpointer p) {
    auto* i = static_cast<Impl*>(p);
    g_source_unref(std::exchange(i->retrySource, nullptr));
    i->watchListener();
    return G_SOURCE_REMOVE;
  }

  void admit(GSocket* s) {
    g_socket_set_timeout(s, kStallSeconds);
    GSocketAddress* local = g_socket_get_local_address(s, nullptr);
    GSocketAddress* remote = g_socket_get_remote_address(s, nullptr);
    if (!local || !remote) {
      if (local) g_object_unref(local);
      if (remote) g_object_unref(remote);
      g_socket_close(s, nullptr);
      g_object_unref(s);
      return;
    }
    GSocketConnection* conn = g_socket_connection_factory_create_connection(s);
    connections.push_back(Connection{conn, s, g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote)),
                                     Clock::now()});
    g_object_weak_ref(G_OBJECT(conn), &Impl::onConnectionGone, this);
    soup_server_accept_iostream(server, G_IO_STREAM(conn), local, remote, nullptr);
    g_object_unref(local);
    g_object_unref(remote);
    g_object_unref(conn);
    g_object_unref(s);  // the connection holds it
  }

  static void onConnectionGone(gpointer p, GObject* gone) {
    auto* i = static_cast<Impl*>(p);
    i->connections.remove_if([gone](const Connection& c) { return G_OBJECT(c.conn) == gone; });
    if (i->full && i->listener) {
      i->full = false;
      i->watchListener();
    }
  }

  // Ends a connection whatever libsoup is waiting for on it: its next read or write
  // fails at once and it is released.
  static void shut(Connection& c) {
    if (c.shut) return;
    c.shut = true;
    g_socket_shutdown(c.socket, TRUE, TRUE, nullptr);
  }

  Connection* connectionOf(SoupServerMessage* msg) {
    GSocketAddress* remote = soup_server_message_get_remote_address(msg);
    if (!remote || !G_IS_INET_SOCKET_ADDRESS(remote)) return nullptr;
    guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote));
    for (auto& c : connections)
      if (c.port == port) return &c;
    return nullptr;
  }

  static gboolean onSweep(gpointer p) {
    auto* i = static_cast<Impl*>(p);
    auto now = Clock::now();
    for (auto& c : i->connections)
      if (!c.serving && now - c.acceptedAt > kRequestTimeout) shut(c);
    return G_SOURCE_CONTINUE;
  }

  void stop() {
    full = false;  // nothing listens again from here on
    for (GSource** s : {&acceptSource, &retrySource, &sweepSource}) {
      if (!*s) continue;
      g_source_destroy(*s);
      g_source_unref(std::exchange(*s, nullptr));
    }
    soup_server_disconnect(server);
    for (auto& c : connections) g_object_weak_unref(G_OBJECT(c.conn), &Impl::onConnectionGone, this);
    connections.clear();
    if (listener) {
      g_socket_close(listener, nullptr);
      g_clear_object(&listener);
    }
  }

  // --- replies -----------------------------------------------------------------

  // A reply being read from its file as it is sent.
  struct Stream {
    Impl* impl;
    int fd;
    std::int64_t offset;
    std::int64_t left;
    ~Stream() { ::close(fd); }
  };

  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer p) {
    static_cast<Impl*>(p)->serve(msg, path ? path : "");
  }

  void serve(SoupServerMessage* msg, std::string_view path) {
    Connection* conn = connectionOf(msg);
    if (conn) conn->serving = true;
    SoupMessageHeaders* req = soup_server_message_get_request_headers(msg);
    SoupMessageHeaders* resp = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(resp, "Cache-Control", "no-store");
    // One request a connection: nothing is left open between a player's requests.
    soup_message_headers_replace(resp, "Connection", "close");
    std::string_view method = soup_server_message_get_method(msg);
    bool head = method == "HEAD";
    if (method != "GET" && !head) {
      soup_message_headers_replace(resp, "Allow", "GET, HEAD");
      soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
      return;
    }
    // A page of some other site that resolves its own name to 127.0.0.1 sends its own
    // name here; only requests that name this server are answered.
    const char* host = soup_message_headers_get_one(req, "Host");
    if (!host || host != this->host) {
      soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
      return;
    }
    std::optional<std::string> file;
    if (path.starts_with(kPrefix)) {
      std::string_view handle = path.substr(kPrefix.size());
      if (!handle.empty() && handle.find('/') == std::string_view::npos) file = resolve(handle);
    }
    // Non-blocking, so a FIFO under a known name is refused rather than waited on.
    int fd = file ? ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY) : -1;
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
      return;
    }
    const std::int64_t size = st.st_size;
    const char* rangeHeader = soup_message_headers_get_one(req, "Range");
    http::RangeReply r =
        http::resolveRange(rangeHeader ? std::optional<std::string_view>(rangeHeader) : std::nullopt, size);
    soup_message_headers_replace(resp, "Accept-Ranges", "bytes");
    if (r.kind != http::RangeReply::Whole)
      soup_message_headers_replace(resp, "Content-Range", http::contentRange(r, size).c_str());
    if (r.kind == http::RangeReply::Unsatisfiable) {
      ::close(fd);
      soup_server_message_set_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, nullptr);
      return;
    }
    soup_message_headers_set_content_type(resp, mediaType(*file).c_str(), nullptr);
    soup_message_headers_set_content_length(resp, r.length);
    soup_server_message_set_status(msg, r.kind == http::RangeReply::Partial ? SOUP_STATUS_PARTIAL_CONTENT : SOUP_STATUS_OK,
                                   nullptr);
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (head || r.length == 0) {
      ::close(fd);
      soup_message_body_complete(body);
      return;
    }
    // Read as it is sent, a chunk at a time, and each chunk dropped once written: the
    // reply holds one chunk whatever its length, and libsoup, seeing a body it does
    // not keep, leaves the Range header to this function.
    soup_message_body_set_accumulate(body, FALSE);
    auto* stream = new Stream{this, fd, r.first, r.length};
    g_object_set_data_full(G_OBJECT(msg), "lq-stream", stream, [](gpointer p) { delete static_cast<Stream*>(p); });
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(&Impl::onWroteChunk), stream);
    pump(msg, *stream);
  }

  static void onWroteChunk(SoupServerMessage* msg, gpointer p) {
    auto* s = static_cast<Stream*>(p);
    s->impl->pump(msg, *s);
  }

  void pump(SoupServerMessage* msg, Stream& s) {
    if (s.left == 0) return;
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    auto want = static_cast<std::size_t>(std::min<std::int64_t>(kChunk, s.left));
    auto* buf = static_cast<char*>(g_malloc(want));
    ssize_t n;
    do n = ::pread(s.fd, buf, want, s.offset);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      // The file shrank (or cannot be read) under the reply: it ends short, and the
      // connection with it, so the client sees a cut rather than bytes that are not there.
      g_free(buf);
      s.left = 0;
      if (Connection* c = connectionOf(msg)) shut(*c);
      soup_message_body_complete(body);
      return;
    }
    soup_message_body_append(body, SOUP_MEMORY_TAKE, buf, static_cast<gsize>(n));
    s.offset += n;
    s.left -= n;
    if (s.left == 0) soup_message_body_complete(body);
  }
};

Result<std::unique_ptr<MediaServer>> MediaServer::start(MediaResolver resolve) {
  auto impl = std::make_unique<Impl>();
  impl->resolve = std::move(resolve);
  impl->ctx = g_main_context_new();
  impl->loop = g_main_loop_new(impl->ctx, FALSE);
  // Shared: the thread may still be inside set_value when this function has returned.
  auto ready = std::make_shared<std::promise<Result<int>>>();
  auto started = ready->get_future();
  Impl* i = impl.get();
  impl->thread = std::thread([i, ready] {
    g_main_context_push_thread_default(i->ctx);
    // The server takes the thread's default context for its sockets.
    i->server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(i->server, nullptr, &Impl::handle, i, nullptr);
    Result<int> port = i->listen();
    if (!port) {
      ready->set_value(fail(port.error()));
      i->stop();
      g_main_context_pop_thread_default(i->ctx);
      return;
    }
    ready->set_value(*port);
    g_main_loop_run(i->loop);
    i->stop();
    g_main_context_pop_thread_default(i->ctx);
  });
  Result<int> port = started.get();
  if (!port) {
    impl->thread.join();
    if (impl->server) g_object_unref(impl->server);
    g_main_loop_unref(impl->loop);
    g_main_context_unref(impl->ctx);
    return fail(port.error());
  }
  impl->host = "127.0.0.1:" + std::to_string(*port);
  auto server = std::unique_ptr<MediaServer>(new MediaServer(std::move(impl)));
  return server;
}

MediaServer::MediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  base_ = "http://" + impl_->host + std::string(kPrefix);
}

MediaServer::~MediaServer() {
  g_main_context_invoke(
      impl_->ctx,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  impl_->thread.join();
  g_object_unref(impl_->server);
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->ctx);
}

std::string MediaServer::origin() const { return "http://" + impl_->host; }

}  // namespace lq::shell

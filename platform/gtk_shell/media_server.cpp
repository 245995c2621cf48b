#include "platform/gtk_shell/media_server.hpp"

#include <libsoup/soup.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "platform/byte_range.hpp"
#include "platform/fs.hpp"

namespace lq::shell {

namespace {

constexpr std::string_view kPrefix = "/media/";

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
  std::thread thread;

  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer p) {
    static_cast<Impl*>(p)->serve(msg, path ? path : "");
  }

  void serve(SoupServerMessage* msg, std::string_view path) {
    SoupMessageHeaders* req = soup_server_message_get_request_headers(msg);
    SoupMessageHeaders* resp = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(resp, "Cache-Control", "no-store");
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
    struct stat st {};
    if (!file || ::stat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
      return;
    }
    // Mapped, not read: only the pages a reply covers are ever touched.
    GError* err = nullptr;
    GMappedFile* mapped = g_mapped_file_new(file->c_str(), FALSE, &err);
    if (!mapped) {
      g_clear_error(&err);
      soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
      return;
    }
    GBytes* all = g_mapped_file_get_bytes(mapped);
    g_mapped_file_unref(mapped);
    auto size = static_cast<std::int64_t>(g_bytes_get_size(all));

    const char* rangeHeader = soup_message_headers_get_one(req, "Range");
    http::RangeReply r =
        http::resolveRange(rangeHeader ? std::optional<std::string_view>(rangeHeader) : std::nullopt, size);
    soup_message_headers_replace(resp, "Accept-Ranges", "bytes");
    if (r.kind != http::RangeReply::Whole)
      soup_message_headers_replace(resp, "Content-Range", http::contentRange(r, size).c_str());
    if (r.kind == http::RangeReply::Unsatisfiable) {
      g_bytes_unref(all);
      soup_server_message_set_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, nullptr);
      return;
    }
    soup_message_headers_set_content_type(resp, mediaType(*file).c_str(), nullptr);
    soup_message_headers_set_content_length(resp, r.length);
    if (!head && r.length > 0) {
      GBytes* part = g_bytes_new_from_bytes(all, static_cast<gsize>(r.first), static_cast<gsize>(r.length));
      soup_message_body_append_bytes(soup_server_message_get_response_body(msg), part);
      g_bytes_unref(part);
    }
    g_bytes_unref(all);
    soup_server_message_set_status(msg, r.kind == http::RangeReply::Partial ? SOUP_STATUS_PARTIAL_CONTENT : SOUP_STATUS_OK,
                                   nullptr);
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
    GError* err = nullptr;
    if (!soup_server_listen_local(i->server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
      ready->set_value(fail(std::string("media server: ") + (err ? err->message : "cannot listen")));
      g_clear_error(&err);
      g_main_context_pop_thread_default(i->ctx);
      return;
    }
    int port = 0;
    GSList* uris = soup_server_get_uris(i->server);
    if (uris) port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    ready->set_value(port);
    g_main_loop_run(i->loop);
    soup_server_disconnect(i->server);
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

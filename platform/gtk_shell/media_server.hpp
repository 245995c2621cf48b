#pragma once
// Media for the page's player. WebKitGTK hands a media element's address straight to
// GStreamer, which reads http(s) through WebKit's own loader but knows no custom scheme
// (an app:// source fails with MEDIA_ERR_SRC_NOT_SUPPORTED). So the files are served on
// the loopback interface, on a thread of their own, with byte ranges: only under
// handles the resolver knows, only to requests that name this server as their host.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/shell/shell.hpp"

namespace lq::shell {

class MediaServer {
 public:
  static Result<std::unique_ptr<MediaServer>> start(MediaResolver resolve);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // "http://127.0.0.1:<port>/media/"; a handle, percent-encoded, follows.
  const std::string& base() const { return base_; }
  // The content-security-policy source that allows exactly this server.
  std::string origin() const;

  struct Impl;

 private:
  explicit MediaServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::string base_;
};

// The media type an input's extension stands for; the engine sniffs when it is wrong.
std::string mediaType(std::string_view path);

}  // namespace lq::shell

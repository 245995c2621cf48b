// The media the user hands over: probing, and the handles the page's player loads them by.
#include <utility>

#include <nlohmann/json.hpp>

#include "app/backend/state.hpp"
#include "platform/fs.hpp"

namespace lq::backend {

void App::OpenFiles(std::vector<std::string> paths) {
  if (paths.empty()) return;
  s_->media.offer(paths);
  s_->emit(contract::event::FilesOpened, FilesOpened{std::move(paths)});
}

Result<MediaInfo> App::ProbeMedia(const std::string& path) {
  MediaInfo info{path, path::base(path), 0, 0};
  info.SizeBytes = LQ_TRY(fs::fileSize(path));
  info.DurationMs = LQ_TRY(s_->ffmpeg.DurationMs(s_->context(), path));
  return info;
}

Result<std::string> App::MediaHandle(const std::string& path) { return s_->media.handleFor(path); }

void App::OfferFiles(const std::vector<std::string>& paths) { s_->media.offer(paths); }

std::optional<std::string> App::MediaFile(std::string_view handle) const { return s_->media.resolve(handle); }

}  // namespace lq::backend

// What the window shows for the service: the open dialog and the desktop notification.
#include <utility>

#include "app/backend/state.hpp"
#include "platform/utf8.hpp"

namespace lq::backend {

namespace {

std::vector<shell::FileFilter> mediaFilters() {
  return {{"Media files", "*.mp3;*.wav;*.m4a;*.aac;*.flac;*.ogg;*.mp4;*.mov;*.mkv"}, {"All files", "*"}};
}

}  // namespace

Result<std::string> App::PickMediaFile() {
  auto picked =
      LQ_TRY(s_->window().OpenFileDialog(shell::OpenDialogOptions{"Select audio or video file", mediaFilters(), false}));
  s_->media.offer(picked);
  return picked.empty() ? std::string() : picked.front();
}

Result<std::vector<std::string>> App::PickMediaFiles() {
  auto picked =
      LQ_TRY(s_->window().OpenFileDialog(shell::OpenDialogOptions{"Select audio or video files", mediaFilters(), true}));
  s_->media.offer(picked);
  return picked;
}

void App::NotifyQueueFinished(const std::string& text) {
  if (!blank(text)) s_->window().Notify(utf8::sanitize(text));
}

}  // namespace lq::backend

// What the window shows for the service: the open dialog and the desktop notification.
#include <utility>

#include "app/backend/state.hpp"
#include "core/media/extensions.hpp"
#include "platform/utf8.hpp"

namespace lq::backend {

namespace {

// The dialog's patterns match letter case exactly, so each letter is given in both.
std::vector<shell::FileFilter> mediaFilters() {
  std::string patterns;
  for (auto ext : media::AcceptedExtensions()) {
    patterns += patterns.empty() ? "*." : ";*.";
    for (char c : ext) {
      if (c >= 'a' && c <= 'z') {
        patterns += {'[', c, static_cast<char>(c - 'a' + 'A'), ']'};
      } else {
        patterns += c;
      }
    }
  }
  return {{"Media files", patterns}, {"All files", "*"}};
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

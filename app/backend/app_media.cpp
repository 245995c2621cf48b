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

// The probing itself, one file or many side by side: probes.cpp.
Result<MediaInfo> App::ProbeMedia(const std::string& path) { return s_->probe(path); }

Result<std::string> App::MediaHandle(const std::string& path) { return s_->media.handleFor(path); }

void App::OfferFiles(const std::vector<std::string>& paths) { s_->media.offer(paths); }

std::optional<std::string> App::MediaFile(std::string_view handle) const { return s_->media.resolve(handle); }

}  // namespace lq::backend

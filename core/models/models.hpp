#pragma once
// The fixed catalogue of recognition models and the verified downloader.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"

namespace lq::models {

struct Entry {
  std::string Name;
  std::string Remote;
  std::int64_t SizeBytes = 0;
  std::string SHA1;
  // "ggml-" + Name + ".bin": the name a model is stored under.
  std::string LocalFile() const { return "ggml-" + Name + ".bin"; }
};

const std::vector<Entry>& Catalog();

// The first entry whose Name equals name exactly; nullopt when none does.
std::optional<Entry> Find(const std::string& name);

// (received, total); runs on the downloading thread between reads.
using ProgressFn = std::function<void(std::int64_t received, std::int64_t total)>;

// Fetches baseURL + entry.Remote into destDir/LocalFile(), through a ".part" file that is
// renamed into place only once complete and verified. onProgress may be empty.
Status Download(const Context& ctx, const Entry& entry, const std::string& destDir, const ProgressFn& onProgress);

// The model repository's base address (ends with "/"). Tests point it at a local server.
std::string baseURL();
void setBaseURL(std::string url);

}  // namespace lq::models

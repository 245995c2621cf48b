/*
 * Finds tools and models by trying places in a fixed order and taking the first that fits. An
 * environment variable, where a lookup has one, comes before any folder, and folders near the
 * executable come before the relative "resources" ones. ModelPath builds on ModelCacheDir and
 * bundledModelsDir, and VadModelPath on WhisperPath, so an override of those carries over to them.
 */
#include "core/tools/resolver.hpp"

#include <optional>
#include <vector>

#include "core/models/files.hpp"
#include "platform/fs.hpp"

namespace lq::tools {

std::optional<std::string> Resolver::executableDir() const {
  if (exeDirOverride_) return exeDirOverride_;
  auto exe = sys::executablePath();
  // Without a known executable, callers are left with their candidates relative to the working
  // directory.
  if (!exe) return std::nullopt;
  return path::dir(*exe);
}

// Set by the build for the platform it builds for.
std::string Resolver::platformDir() { return LQ_PLATFORM_DIR; }

std::string Resolver::resourcesBinDir() const {
  const std::string plat = platformDir();
  std::vector<std::string> cands;
  if (auto d = executableDir()) {
    cands.push_back(path::join({*d, "..", "Resources", "bin", plat}));
    cands.push_back(path::join({*d, "bin", plat}));
  }
  cands.push_back(path::join({"resources", "bin", plat}));
  for (const auto& c : cands)
    if (fs::exists(c)) return c;
  // The list always holds the relative entry, so back() is valid; returning it when nothing exists
  // gives toolPath a path to name in its error.
  return cands.back();
}

std::string Resolver::bundledModelsDir() const {
  std::vector<std::string> cands;
  if (auto d = executableDir()) cands.push_back(path::join({*d, "..", "Resources", "models"}));
  cands.push_back(path::join({"resources", "models"}));
  for (const auto& c : cands)
    if (fs::isDir(c)) return c;
  return "";
}

Result<std::string> Resolver::toolPath(const char* envName, const char* file) const {
  // A non-empty value is returned as it stands, with no check that the file exists.
  if (std::string v = sys::env(envName); !v.empty()) return v;
  std::string p = path::join({resourcesBinDir(), file});
  if (fs::exists(p)) return p;
  return fail(Error(std::string(file) + " not found at " + p).withProblem(Problem::ToolMissing));
}

Result<std::string> Resolver::FFmpegPath() const { return toolPath("TRANSCRIBER_FFMPEG", "ffmpeg"); }
Result<std::string> Resolver::WhisperPath() const { return toolPath("TRANSCRIBER_WHISPER", "whisper"); }

Result<std::string> Resolver::ModelCacheDir() const {
  if (std::string v = sys::env("TRANSCRIBER_MODELS"); !v.empty()) return v;
  if (fs::isDir("models")) return std::string("models");
  std::string dir = path::join({LQ_TRY(sys::userConfigDir()), "Lumenquill", "models"});
  // Asking for the folder creates it when neither the variable nor a local "models" folder decides
  // the answer.
  LQ_TRY(fs::mkdirAll(dir, 0755));
  return dir;
}

Result<std::string> Resolver::ModelPath(const std::string& name) const {
  const std::string file = models::fileName(name);
  std::vector<std::string> dirs;
  // A failure here is passed over so that bundled models can still be found. The cache is searched
  // first, so its copy wins when both folders hold the file.
  if (auto d = ModelCacheDir()) dirs.push_back(*d);
  if (auto b = bundledModelsDir(); !b.empty()) dirs.push_back(b);
  for (const auto& d : dirs) {
    std::string p = path::join({d, file});
    if (fs::exists(p)) return p;
  }
  return fail("model not found: " + file);
}

Result<std::string> Resolver::VadModelPath() const {
  auto tool = WhisperPath();
  if (!tool) return fail(tool.error());
  // With TRANSCRIBER_WHISPER set to /opt/w/whisper, the model is looked for in /opt/w.
  std::string p = path::join({path::dir(*tool), kVadModelFile});
  if (fs::exists(p)) return p;
  return fail("the voice-activity model for skipping silence is not installed: " + p);
}

}  // namespace lq::tools

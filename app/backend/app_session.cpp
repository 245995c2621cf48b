// The bound operations for what the page remembers between runs, and for reading
// back and opening the transcripts this program wrote.
#include <cerrno>

#include <nlohmann/json.hpp>

#include "app/backend/state.hpp"
#include "core/output/output.hpp"
#include "platform/fs.hpp"

namespace lq::backend {

using nlohmann::json;

void App::State::openSession() {
  auto p = sessionFilePath();
  if (!p) {
    logError("session not kept: " + p.error().message());
    return;
  }
  session = std::make_unique<SessionFile>(*p);
  draftsDir = path::join({path::dir(*p), "drafts"});
  if (!session->problem().empty()) logError(session->problem());
  const Session restored = session->get();
  // The file is trusted only as far as this program could have written it: SaveJobs
  // takes only inputs the user handed over and transcripts of their own names.
  for (const auto& j : restored.Jobs) {
    if (!output::TranscriptsOf(j.Path, j.outputs())) {
      logError("session: transcripts not restored for " + j.Path + ": not the names of its own");
      continue;
    }
    addOutputs(j.outputs());
    if (j.Edited) {
      std::lock_guard lk(outputsMu);
      edited.insert(j.TextPath);
    }
    // The list comes back as the user left it, so its files can play again.
    media.offer({j.Path});
  }
  {
    std::lock_guard lk(outputsMu);
    for (const auto& w : restored.Written)
      if (outputs.contains(w.Path)) written[w.Path] = w.Stamp;
  }
}

Result<json> App::LoadSession() {
  s_->context();
  if (!s_->session) return json(Session{});
  return json(s_->session->get());
}

Status App::SaveSettings(const json& settings) {
  s_->context();
  auto s = decodeSessionSettings(settings);
  if (!s) return fail("SaveSettings: " + s.error().message());
  if (!s_->session) return {};
  return s_->session->saveSettings(*s);
}

Status App::SaveJobs(const json& jobs) {
  s_->context();
  auto list = decodeSessionJobs(jobs);
  if (!list) return fail("SaveJobs: " + list.error().message());
  // Only files this program wrote may go into the list, so a later ReopenResult or
  // OpenFile can never be pointed at anything else through the saved session.
  for (const auto& j : *list) {
    if (!s_->media.offered(j.Path)) return fail("SaveJobs: not a file handed over by the user: " + j.Path);
    for (const auto& p : j.outputs()) {
      if (!s_->isOutput(p)) return fail("SaveJobs: not a transcript written by this program: " + p);
    }
  }
  {
    // The page may not know yet that an item was edited; the backend does.
    std::lock_guard lk(s_->outputsMu);
    for (auto& j : *list)
      if (s_->edited.contains(j.TextPath)) j.Edited = true;
  }
  if (!s_->session) return {};
  return s_->session->saveJobs(std::move(*list));
}

Result<TranscribeResult> App::ReopenResult(const std::string& textPath) {
  s_->context();
  if (!s_->isOutput(textPath)) return fail("ReopenResult: not a transcript written by this program: " + textPath);
  auto text = fs::readFile(textPath, fs::kSmallFileLimit);
  if (!text) {
    if (text.error().code() == ENOENT) return fail(goneText(textPath));
    return fail(text.error());
  }
  TranscribeResult r;
  r.TextPath = textPath;
  r.Text = std::move(*text);
  // The segments come from the JSON transcript of the same run, when it is still there.
  if (textPath.ends_with(".txt")) {
    const std::string jsonPath = textPath.substr(0, textPath.size() - 4) + ".json";
    if (s_->isOutput(jsonPath)) {
      if (auto segs = output::ParseWhisperJSON(jsonPath)) {
        r.JsonPath = jsonPath;
        r.Segments = std::move(*segs);
        r.Repeats = engine::FindRepeats(r.Segments);
      }
    }
  }
  return r;
}

Status App::OpenFile(const std::string& path) {
  s_->context();
  if (!s_->isOutput(path)) return fail("OpenFile: only transcript files written by this program can be opened: " + path);
  if (!fs::exists(path)) return fail(goneText(path));
  return s_->launch({LQ_TRY(openCommand(path))}, "could not open " + path);
}

json App::Languages() {
  json out = json::array();
  for (const auto& l : s_->engine.Languages())
    out.push_back(json{{"code", std::string(l.Code)}, {"name", std::string(l.Name)}});
  return out;
}

}  // namespace lq::backend

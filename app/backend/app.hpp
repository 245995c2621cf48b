#pragma once
// The backend service: the one object bound to the page. It starts jobs and downloads
// on workers of their own, keeps registries so they can be cancelled, relays what the
// workers report as named events, and answers the page's small questions.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/backend/bindings.hpp"
#include "app/backend/records.hpp"
#include "core/engine/engine.hpp"
#include "core/media/ffmpeg.hpp"
#include "core/models/models.hpp"
#include "core/tools/resolver.hpp"
#include "platform/context.hpp"
#include "platform/shell/window.hpp"

namespace lq::backend {

class App {
 public:
  App(const engine::Engine& engine, const tools::Resolver& tools, const media::FFmpeg& ffmpeg);
  // Cancels what still runs and joins every worker.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Only the first call counts. The bindings refuse every call until then; called
  // directly, an operation that needs the context throws std::logic_error before it.
  void Startup(const Context& ctx, shell::Window& window);
  bool started() const;
  // Once, at the program's start, before any job: claims this instance's lock in the
  // temporary folder and removes what runs that died left there and in the model folder
  // (leftovers.hpp) — nothing another live instance may own.
  void RemoveLeftovers();

  // The new job's ID; refused while quitting.
  Result<std::string> StartTranscription(TranscribeJob job);
  void CancelTranscription(const std::string& id);
  Result<MediaInfo> ProbeMedia(const std::string& path);
  // Probes the files side by side and returns at once with the batch's id; each file is
  // reported as media:probed when it is read, in no set order, then media:done.
  Result<std::string> ProbeMediaFiles(std::vector<std::string> paths);
  // The file types the program offers to read (lower case, no dot); others are still
  // probed when handed over.
  std::vector<std::string> MediaExtensions();
  Result<std::optional<std::vector<std::string>>> ListModels();
  std::vector<ModelInfo> ModelCatalog();
  Status DownloadModel(const std::string& name);
  void CancelModelDownload(const std::string& name);
  // Removes an installed model from the model folder; refused while it downloads or a
  // running job uses it, and for models that come with the application.
  Status DeleteModel(const std::string& name);
  // The folder models are read from, as an absolute path, and opening it in the file
  // manager: a model file copied there is picked up.
  Result<std::string> ModelFolder();
  Status OpenModelFolder();
  Status RevealInFinder(const std::string& path);
  Result<std::string> PickMediaFile();
  Result<std::vector<std::string>> PickMediaFiles();
  std::string Ping();
  // A handle the page can play the file from; only for files the user handed over.
  Result<std::string> MediaHandle(const std::string& path);
  // Shown by the window only while it is not focused.
  void NotifyQueueFinished(const std::string& text);

  // Files the user handed to the program by other ways than the open dialog (drops,
  // files opened from outside); only these and the dialog's get media handles.
  void OfferFiles(const std::vector<std::string>& paths);
  // The path a media handle names, for the window's media server; any thread.
  std::optional<std::string> MediaFile(std::string_view handle) const;

  // Files the desktop handed to the program (a launch with files, "Open With", a second
  // start): the page hears of them as files:opened and takes them like a drop. Not a
  // bound method; the shell calls it, after Startup.
  void OpenFiles(std::vector<std::string> paths);

  // What the page asks to be remembered between runs (read once by Startup).
  Result<nlohmann::json> LoadSession();
  Status SaveSettings(const nlohmann::json& settings);
  Status SaveJobs(const nlohmann::json& jobs);
  // The text and segments of a transcript this program wrote, read from its files.
  Result<TranscribeResult> ReopenResult(const std::string& textPath);
  // Rewrites the files the run of the item wrote (.txt, .json, and .srt/.vtt when it
  // wrote them) with the edited segments, atomically, and marks the item edited. When any
  // of them changed on disk since this program wrote it, nothing is written and the
  // outcome says so (problem "changed_on_disk", the files named), for Save As instead.
  Result<SaveOutcome> SaveTranscript(const EditedTranscript& edit);
  // The save dialog with a format choice, then the chosen format written to the chosen
  // path atomically; none when the user cancelled.
  Result<std::optional<SavedAs>> SaveTranscriptAs(const SaveAsRequest& request);
  std::vector<ExportFormat> ExportFormats();
  // Unsaved corrections, kept in the configuration folder until saved or discarded, so a
  // crash or a quit loses none; Drafts() offers them back.
  Status SaveDraft(const EditedTranscript& edit);
  Status DiscardDraft(const std::string& textPath);
  Result<std::vector<Draft>> Drafts();
  // The folder dialog for "Save transcripts to"; "" when the user cancelled.
  Result<std::string> PickFolder();
  // Opens a file this program wrote with the desktop's default application.
  Status OpenFile(const std::string& path);
  // The spoken languages the recognition tool knows: [{code, name}].
  nlohmann::json Languages();
  // What the desktop's locale settings ask for, most wanted first.
  std::vector<std::string> DesktopLanguages();

  // Jobs and downloads that have not yet sent their final event.
  std::size_t runningJobs() const;
  std::size_t runningDownloads() const;
  // What runs, for the question before quitting: "1 transcription and 1 download are in
  // progress"; empty when nothing does.
  std::string RunningSummary() const;
  // The drafts of corrections not yet saved, for the same question: a sentence, or
  // empty when there are none.
  std::string UnsavedSummary();

  // On quit: cancels every job, download and call that waits on a tool, refuses new
  // work, and waits up to timeout for the workers to clean up (tool processes ended,
  // temporary folders and partial files removed) and end. True when all have.
  bool Shutdown(std::chrono::milliseconds timeout);

 private:
  friend struct TestSeam;
  struct State;
  std::shared_ptr<State> s_;
};

std::unique_ptr<App> NewApp(const engine::Engine& engine, const tools::Resolver& tools, const media::FFmpeg& ffmpeg);

// The program that shows a file in the desktop's file manager, with its arguments, and
// the one to try when that fails. These two differ per platform (desktop_<os>.cpp).
struct RevealCommand {
  std::string program;
  std::vector<std::string> args;
};
Result<std::vector<RevealCommand>> revealCommands(const std::string& path);
// The program that opens a file with the desktop's default application for its type.
Result<RevealCommand> openCommand(const std::string& path);

// Percent-encoded file:// URI of an absolute path.
std::string fileURI(const std::string& absPath);

}  // namespace lq::backend

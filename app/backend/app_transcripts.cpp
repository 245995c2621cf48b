// Corrections to a finished transcript: saving them over the run's own files, Save As in
// another format, and the drafts that keep unsaved corrections through a crash or a quit.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/backend/state.hpp"
#include "core/export/export.hpp"
#include "core/output/place.hpp"
#include "platform/durable.hpp"
#include "platform/fs.hpp"
#include "platform/utf8.hpp"

namespace lq::backend {

using nlohmann::json;

namespace {

// SaveDraft stamps this number into each draft and Drafts() skips a file carrying any other, so
// raising it hides the drafts already on disk.
constexpr int kDraftVersion = 1;
// The order matters: SaveTranscript looks for the run's JSON right behind the text path, at index
// 1, so ".json" has to stay first.
const char* const kTheRunsOtherFiles[] = {".json", ".srt", ".vtt"};

// Drops four characters without looking at them: "/a/talk.txt" gives "/a/talk". Where the result
// names a sibling file, the caller has to check for ".txt" first.
std::string withoutTxt(const std::string& textPath) { return textPath.substr(0, textPath.size() - 4); }

// A stable name for an item's draft, from its text path (FNV-1a, 64 bits).
std::string draftName(const std::string& textPath) {
  std::uint64_t h = 1469598103934665603ULL;
  // Read as unsigned char, so a byte above 127 hashes alike whether or not the platform's char is
  // signed.
  for (unsigned char c : textPath) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  char buf[32];
  // Zero-padded to 16 digits, which with ".json" and the closing null takes 22 of the 32 bytes.
  // Drafts() recomputes the name and passes over a file that does not match, so a change to the
  // hash or to this pattern orphans existing drafts.
  std::snprintf(buf, sizeof buf, "%016llx.json", static_cast<unsigned long long>(h));
  return buf;
}

std::string stem(const std::string& p) {
  const std::string name = path::base(p);
  return name.substr(0, name.size() - path::ext(name).size());
}

// Wall-clock time since the Unix epoch, not a steady clock, because a draft's time is read back by
// a later run.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Records how each file looks on disk right after it was written; SaveTranscript compares against
// these stamps. A file that cannot be stamped loses its record and so counts as changed at the
// next save. The lock is held through the session write, so an older map cannot be saved over a
// newer one; callers must not hold outputsMu.
void App::State::rememberWritten(const std::vector<std::string>& paths) {
  std::lock_guard lk(outputsMu);
  for (const auto& p : paths) {
    // A run leaves the path empty for a format it did not write.
    if (p.empty()) continue;
    if (auto st = fs::stampOf(p))
      written[p] = *st;
    else
      written.erase(p);
  }
  if (!session) return;
  std::vector<WrittenFile> all;
  for (const auto& [p, st] : written) all.push_back({p, st});
  if (auto st = session->saveWritten(std::move(all)); !st) logError("session not saved: " + st.error().message());
}

// Renders the new content of the run's files in memory, replaces them as a group if none changed
// outside, then updates stamps, edited mark, session and draft. A failed render returns before any
// file is touched.
Result<SaveOutcome> App::SaveTranscript(const EditedTranscript& edit) {
  s_->context();
  const std::string& textPath = edit.TextPath;
  const std::vector<output::Segment>& segs = edit.Segments;
  if (!textPath.ends_with(".txt") || !s_->isOutput(textPath))
    return fail("SaveTranscript: not a transcript written by this program: " + textPath);
  // One save at a time, from the stamp check to the new stamps. Otherwise a second save could find
  // the first one's files before they are recorded and take them for an outside change.
  std::lock_guard saving(s_->saveMu);
  const std::string base = withoutTxt(textPath);
  std::vector<std::string> files{textPath};
  for (const char* ext : kTheRunsOtherFiles)
    if (s_->isOutput(base + ext)) files.push_back(base + ext);

  // The item's own settings: its subtitles keep the line limit they were made with.
  SessionJob item;
  if (s_->session)
    for (const auto& j : s_->session->get().Jobs)
      if (j.TextPath == textPath) item = j;

  exports::Transcript t{path::base(item.Path), segs, ""};
  if (files.size() > 1 && files[1].ends_with(".json")) t.ToolJSON = fs::readFile(files[1]).value_or("");
  std::vector<output::NewContent> contents;
  // Keeps the order of files, so contents[0] is the plain text returned in the outcome below.
  for (const auto& f : files) {
    const std::string ext = path::ext(f);
    const exports::Format format = ext == ".json"  ? exports::Format::Json
                                   : ext == ".srt" ? exports::Format::Srt
                                   : ext == ".vtt" ? exports::Format::Vtt
                                                   : exports::Format::Text;
    auto bytes = exports::Render(format, t, {.MaxLineChars = item.MaxLineChars});
    if (!bytes) return fail(bytes.error());
    contents.push_back({f, std::move(*bytes)});
  }

  std::vector<std::string> changed;
  // A file counts as changed when it has no recorded stamp, cannot be stamped now (deleted, say)
  // or differs from its record. If only talk.srt of talk.txt, talk.json and talk.srt was touched,
  // changed holds that one path and the whole save is refused.
  auto unchanged = [&]() -> Status {
    std::lock_guard lk(s_->outputsMu);
    for (const auto& f : files) {
      auto was = s_->written.find(f);
      auto now = fs::stampOf(f);
      if (was == s_->written.end() || !now || *now != was->second) changed.push_back(f);
    }
    if (changed.empty()) return {};
    return fail(Error(changed.front() + " was changed outside Lumenquill since it was written; save the corrections "
                                        "under another name with Save As so neither is lost")
                    .withProblem(Problem::ChangedOnDisk));
  };
  // Checked last, after everything is staged, so the window for an outside change is
  // the renames alone.
  if (auto st = output::ReplaceFiles(contents, unchanged); !st) {
    // An outside change comes back as an outcome listing the files, so the page can offer Save As;
    // other failures are plain errors.
    if (st.error().problem() != Problem::ChangedOnDisk) return fail(st.error());
    SaveOutcome refused;
    refused.Problem = problemName(Problem::ChangedOnDisk);
    refused.Message = st.error().message();
    refused.Changed = std::move(changed);
    return refused;
  }
  // Without fresh stamps the next save would mistake this one's files for an outside change.
  // Called before outputsMu is taken below, since it locks that itself.
  s_->rememberWritten(files);
  {
    std::lock_guard lk(s_->outputsMu);
    s_->edited.insert(textPath);
  }
  // The files are already replaced, so trouble from here on is logged and does not turn the save
  // into a failure.
  if (s_->session) {
    if (auto st = s_->session->markEdited(textPath); !st) s_->logError("session not saved: " + st.error().message());
  }
  // Dropped only after the files are replaced: a refused or failed save keeps the draft.
  if (auto st = DiscardDraft(textPath); !st) s_->logError("draft not removed: " + st.error().message());

  SaveOutcome out{.Saved = true, .TextPath = textPath, .Text = contents[0].data, .Edited = true};
  // The conditional picks the member to assign to, by extension; formats the run did not write
  // keep an empty path.
  for (const auto& f : files) {
    const std::string ext = path::ext(f);
    (ext == ".json" ? out.JsonPath : ext == ".srt" ? out.SrtPath : ext == ".vtt" ? out.VttPath : out.TextPath) = f;
  }
  return out;
}

std::vector<ExportFormat> App::ExportFormats() {
  std::vector<ExportFormat> out;
  for (const auto& f : exports::Formats()) out.push_back({std::string(f.name), std::string(f.ext), std::string(f.label)});
  return out;
}

// Writes the segments from the request, not those on disk, and leaves the item's draft, edited
// mark and stamps alone.
Result<std::optional<SavedAs>> App::SaveTranscriptAs(const SaveAsRequest& request) {
  s_->context();
  const std::string& input = request.InputPath;
  const std::string& text = request.TextPath;
  const exports::Options opts{.MaxLineChars = request.MaxLineChars, .Times = request.Times};

  shell::SaveDialogOptions dialog;
  dialog.Title = "Save transcript as";
  const auto formats = exports::Formats();
  // The dialog's formats keep the order of this list, so the index it returns can be used on
  // formats directly.
  for (std::size_t i = 0; i < formats.size(); ++i) {
    dialog.Formats.push_back({std::string(formats[i].label), "*" + std::string(formats[i].ext)});
    if (formats[i].name == request.Format) dialog.InitialFormat = i;
  }
  const std::string& near = text.empty() ? input : text;
  if (!near.empty()) dialog.Folder = path::dir(near);
  // The input's own name, as the user wrote it, with the format's extension.
  dialog.SuggestedName =
      (input.empty() ? (text.empty() ? std::string("transcript") : stem(withoutTxt(text))) : stem(input)) +
      std::string(formats[dialog.InitialFormat].ext);
  auto choice = s_->window().SaveFileDialog(dialog);
  if (!choice) return fail(choice.error());
  // Cancelling is tested before the format index, which matters only once a path was chosen.
  if (choice->Path.empty()) return std::optional<SavedAs>();
  if (choice->Format >= formats.size()) return fail("SaveTranscriptAs: the dialog chose no known format");
  const exports::FormatInfo& format = formats[choice->Format];

  exports::Transcript t{path::base(input), request.Segments, ""};
  // The suffix test comes first because withoutTxt relies on it. An unreadable JSON file counts as
  // none.
  if (format.format == exports::Format::Json && text.ends_with(".txt") && s_->isOutput(withoutTxt(text) + ".json"))
    t.ToolJSON = fs::readFile(withoutTxt(text) + ".json").value_or("");
  auto bytes = exports::Render(format.format, t, opts);
  if (!bytes) return fail(bytes.error());
  const output::NewContent file{choice->Path, std::move(*bytes)};
  if (auto st = output::ReplaceFiles({&file, 1}); !st) return fail(st.error());
  // The page may open what it saved.
  s_->addOutputs({choice->Path});
  return std::optional(SavedAs{choice->Path, std::string(format.name)});
}

// Each text path has one draft file, so a newer draft replaces the one before.
Status App::SaveDraft(const EditedTranscript& edit) {
  s_->context();
  const std::string& textPath = edit.TextPath;
  if (!s_->isOutput(textPath)) return fail("SaveDraft: not a transcript written by this program: " + textPath);
  if (s_->draftsDir.empty()) return fail("SaveDraft: no configuration folder to keep drafts in");
  if (auto st = fs::mkdirAll(s_->draftsDir, 0700); !st) return st;
  // The path is encoded because dump() throws on invalid UTF-8, which a file name may contain;
  // Drafts() decodes it. The segments go through Draft to share its JSON form, and the 0 there is
  // not stored.
  const json doc{{"version", kDraftVersion},
                 {"textPath", utf8::encodePath(textPath)},
                 {"savedAt", nowMs()},
                 {"segments", json(Draft{textPath, edit.Segments, 0})["segments"]}};
  const output::NewContent file{path::join({s_->draftsDir, draftName(textPath)}), doc.dump()};
  return output::ReplaceFiles({&file, 1});
}

Status App::DiscardDraft(const std::string& textPath) {
  s_->context();
  if (s_->draftsDir.empty()) return {};
  const std::string file = path::join({s_->draftsDir, draftName(textPath)});
  // A missing draft is no error: SaveTranscript discards after every save, whether or not one was
  // kept.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return fail(systemError(errno, "remove", file));
  (void)fs::syncDir(s_->draftsDir);
  return {};
}

Result<std::vector<Draft>> App::Drafts() {
  s_->context();
  std::vector<Draft> out;
  // The folder is first made by SaveDraft, so its absence means no drafts.
  if (s_->draftsDir.empty() || !fs::isDir(s_->draftsDir)) return out;
  auto names = fs::listDir(s_->draftsDir);
  if (!names) return fail(names.error());
  for (const auto& name : *names) {
    if (name.starts_with(".") || !name.ends_with(".json")) continue;  // staging files
    const std::string file = path::join({s_->draftsDir, name});
    auto data = fs::readFile(file);
    if (!data) continue;
    // With exceptions off, broken JSON yields a value that is no object. That test has to come
    // first below, since value() throws on anything else.
    json doc = json::parse(*data, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object() || doc.value("version", 0) != kDraftVersion || !doc.value("textPath", json()).is_string()) {
      s_->logError("draft not offered, not readable: " + file);
      continue;
    }
    const std::string textPath = utf8::decodePath(doc["textPath"].get<std::string>());
    // Only corrections of transcripts this program wrote, under the name they were kept by.
    if (!s_->isOutput(textPath) || draftName(textPath) != name) continue;
    auto segs = decodeSegments(doc.value("segments", json()));
    if (!segs) {
      s_->logError("draft not offered: " + file + ": " + segs.error().message());
      continue;
    }
    // Fetched as raw JSON, so a time of the wrong type becomes 0 and the corrections are still
    // offered.
    const json at = doc.value("savedAt", json(0));
    out.push_back({textPath, std::move(*segs), at.is_number_integer() ? at.get<std::int64_t>() : 0});
  }
  return out;
}

std::string App::UnsavedSummary() {
  // Exactly the drafts the next start offers back.
  auto drafts = Drafts();
  // A failure to list the drafts counts as none, so the question before quitting then leaves them
  // out.
  const std::size_t n = drafts ? drafts->size() : 0;
  if (n == 0) return "";
  return "Corrections to " + std::to_string(n) + (n == 1 ? " transcript are" : " transcripts are") +
         " not saved. They are kept and offered again at the next start.";
}

Result<std::string> App::PickFolder() { return s_->window().FolderDialog("Save transcripts to"); }

}  // namespace lq::backend

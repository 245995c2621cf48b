/*
 * Translates the saved session between JSON and records and keeps the current one in memory behind
 * a mutex. The constructor loads and checks the file once; after that reads are served from
 * memory, and each accepted change updates memory first and then rewrites the whole document.
 * Decoders stop at the first bad value with a message that names its key, and parseSession passes
 * that up, so one bad job or setting refuses the whole file. Stamps of written files are the
 * exception, being dropped one by one.
 */
#include "app/backend/session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "app/backend/fields.hpp"
#include "platform/durable.hpp"
#include "platform/fs.hpp"
#include "platform/utf8.hpp"

namespace lq::backend {

using nlohmann::json;

namespace {

constexpr int kVersion = 1;

// Reads as much as the status calls for: the common fields for every item, the error for a failed
// one, settings and result for a finished one. Keys that do not belong to the status are ignored,
// so the fields behind them stay at their defaults. The where prefix, such as "[2].", places an
// error in the list.
Result<SessionJob> decodeJob(const json& j, const std::string& where) {
  SessionJob v;
  LQ_TRY(readFields(j, where,
                    {{"path", &v.Path},
                     {"name", &v.Name},
                     {"sizeBytes", &v.SizeBytes},
                     {"durationMs", &v.DurationMs},
                     {"status", &v.Status}}));
  decodePaths({&v.Path, &v.Name});
  // Filled in before the check below, so an item without a status passes as new.
  if (v.Status.empty()) v.Status = "new";
  if (v.Status != "new" && v.Status != "done" && v.Status != "failed" && v.Status != "running" &&
      v.Status != "interrupted")
    return fail(where + "status: unknown status " + v.Status);
  if (v.Path.empty()) return fail(where + "path: empty");
  if (v.Status == "failed") {
    if (auto st = readFields(j, where, {{"error", &v.Error}, {"kind", &v.Kind}}); !st) return fail(st.error());
    return v;
  }
  if (v.Status != "done") return v;
  if (auto s = j.find("settings"); s != j.end() && !s->is_null()) {
    LQ_TRY(readFields(*s, where + "settings.",
                      {{"modelName", &v.ModelName},
                       {"language", &v.Language},
                       {"translate", &v.Translate},
                       {"timestamps", &v.Timestamps},
                       {"maxLineChars", &v.MaxLineChars},
                       {"skipSilence", &v.SkipSilence},
                       {"quickDecoding", &v.QuickDecoding},
                       {"outputDir", &v.OutputDir}}));
    decodePaths({&v.OutputDir});
  }
  // Read from the item itself, not from its settings or result, which is where to_json puts it.
  LQ_TRY(readFields(j, where, {{"edited", &v.Edited}}));
  if (auto r = j.find("result"); r != j.end() && !r->is_null()) {
    // This durationMs is the time the run took; the one read at the top of the item goes to
    // DurationMs.
    LQ_TRY(readFields(*r, where + "result.",
                      {{"textPath", &v.TextPath},
                       {"jsonPath", &v.JsonPath},
                       {"srtPath", &v.SrtPath},
                       {"vttPath", &v.VttPath},
                       {"durationMs", &v.ElapsedMs},
                       {"finishedAt", &v.FinishedAt}}));
    decodePaths({&v.TextPath, &v.JsonPath, &v.SrtPath, &v.VttPath});
  }
  // Also catches a finished item with no result at all. For the third job the log then reads
  // "jobs: [2].result.textPath: ..." after the file's path.
  if (v.TextPath.empty()) return fail(where + "result.textPath: a finished item needs its transcript");
  return v;
}

// The file is replaced whole, so a reader never sees half of it, and it is on disk
// before the rename makes it the file.
Status writeAtomically(const std::string& path, const std::string& data) {
  // The folder may not exist before the first save. The file itself is readable by its owner
  // alone.
  if (auto st = fs::mkdirAll(path::dir(path), 0755); !st) return st;
  return fs::writeAtomically(path, data, 0600);
}

}  // namespace

std::vector<std::string> SessionJob::outputs() const {
  std::vector<std::string> out;
  for (const auto* p : {&TextPath, &JsonPath, &SrtPath, &VttPath}) {
    if (!p->empty()) out.push_back(*p);
  }
  return out;
}

std::string goneText(const std::string& path) { return "The transcript is no longer there: " + path; }

void to_json(json& j, const SessionSettings& v) {
  j = json{{"preset", text(v.Preset)},         {"advancedModel", text(v.AdvancedModel)},
           {"language", text(v.Language)},     {"translate", v.Translate},
           {"subtitles", v.Subtitles},         {"maxLineChars", v.MaxLineChars}};
  // Absent means the default, so only a choice that differs from it is written.
  if (v.SkipSilence != kSkipSilenceDefault) j["skipSilence"] = v.SkipSilence;
  // Written without text(), since decodeSessionSettings lets through nothing but the empty value
  // and two plain words.
  if (!v.Decoding.empty()) j["decoding"] = v.Decoding;
  if (v.FilesAtOnce != 0) j["filesAtOnce"] = v.FilesAtOnce;
  if (!v.OutputDir.empty()) j["outputDir"] = pathText(v.OutputDir);
  if (!v.UiLanguage.empty()) j["uiLanguage"] = text(v.UiLanguage);
}

void to_json(json& j, const SessionJob& v) {
  j = json{{"path", pathText(v.Path)},
           {"name", pathText(v.Name)},
           {"sizeBytes", v.SizeBytes},
           {"durationMs", v.DurationMs},
           {"status", v.Status}};
  // The branches here mirror decodeJob: a key written for a status that decodeJob does not read
  // there would be lost at the next start.
  if (v.Status == "failed") {
    j["error"] = text(v.Error);
    if (!v.Kind.empty()) j["kind"] = text(v.Kind);
  }
  if (v.Status != "done") return;
  j["settings"] = json{{"modelName", text(v.ModelName)},
                       {"language", text(v.Language)},
                       {"translate", v.Translate},
                       {"timestamps", v.Timestamps},
                       {"maxLineChars", v.MaxLineChars}};
  // False is expressed by leaving the key out, which decodes to the same value.
  if (v.SkipSilence) j["settings"]["skipSilence"] = true;
  if (v.QuickDecoding) j["settings"]["quickDecoding"] = true;
  if (!v.OutputDir.empty()) j["settings"]["outputDir"] = pathText(v.OutputDir);
  json r{{"textPath", pathText(v.TextPath)}, {"durationMs", v.ElapsedMs}, {"finishedAt", v.FinishedAt}};
  for (auto [key, p] : {std::pair{"jsonPath", &v.JsonPath}, {"srtPath", &v.SrtPath}, {"vttPath", &v.VttPath}}) {
    if (!p->empty()) r[key] = pathText(*p);
  }
  j["result"] = std::move(r);
  // Never read back by decodeJob; it is worked out anew by get() for each caller.
  if (v.Missing) j["gone"] = text(goneText(v.TextPath));
  if (v.Edited) j["edited"] = true;
}

void to_json(json& j, const Session& v) {
  // Settings that were never saved become null, which parseSession reads as none. The written
  // stamps are left out here, and writeLocked adds them for the file alone.
  j = json{{"settings", v.Settings ? json(*v.Settings) : json(nullptr)}, {"jobs", json::array()}};
  for (const auto& job : v.Jobs) j["jobs"].push_back(job);
}

Result<SessionSettings> decodeSessionSettings(const json& j) {
  SessionSettings v;
  LQ_TRY(readFields(j, "",
                    {{"preset", &v.Preset},
                     {"advancedModel", &v.AdvancedModel},
                     {"language", &v.Language},
                     {"translate", &v.Translate},
                     {"subtitles", &v.Subtitles},
                     {"maxLineChars", &v.MaxLineChars},
                     {"skipSilence", &v.SkipSilence},
                     {"outputDir", &v.OutputDir},
                     {"uiLanguage", &v.UiLanguage},
                     {"decoding", &v.Decoding},
                     {"filesAtOnce", &v.FilesAtOnce}}));
  if (v.MaxLineChars < 0) return fail("maxLineChars: must not be negative");
  if (v.Decoding != "" && v.Decoding != "quick" && v.Decoding != "thorough")
    return fail("decoding: unknown decoding " + v.Decoding);
  if (v.FilesAtOnce < 0) return fail("filesAtOnce: must not be negative");
  decodePaths({&v.OutputDir});
  return v;
}

Result<std::vector<SessionJob>> decodeSessionJobs(const json& j) {
  std::vector<SessionJob> jobs;
  // Null counts as an empty list, but any other value that is not an array is an error.
  if (j.is_null()) return jobs;
  if (!j.is_array()) return fail("expected an array");
  for (std::size_t i = 0; i < j.size(); ++i) {
    jobs.push_back(LQ_TRY(decodeJob(j[i], "[" + std::to_string(i) + "].")));
  }
  return jobs;
}

Result<std::string> sessionFilePath() {
  return path::join({LQ_TRY(sys::userConfigDir()), "Lumenquill", "session.json"});
}

namespace {
Result<Session> parseSession(const std::string& data) {
  // With exceptions off, malformed text gives a discarded value, which the next line turns into an
  // ordinary error.
  json doc = json::parse(data, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("not valid JSON");
  if (!doc.is_object()) return fail("expected an object");
  // A missing version is refused like a different one, before anything else in the document is
  // read.
  if (auto v = doc.find("version"); v == doc.end() || *v != kVersion) return fail("unknown version");
  Session s;
  if (auto it = doc.find("settings"); it != doc.end() && !it->is_null()) {
    auto settings = decodeSessionSettings(*it);
    if (!settings) return fail("settings: " + settings.error().message());
    s.Settings = std::move(*settings);
  }
  if (auto it = doc.find("jobs"); it != doc.end()) {
    auto jobs = decodeSessionJobs(*it);
    if (!jobs) return fail("jobs: " + jobs.error().message());
    s.Jobs = std::move(*jobs);
  }
  // What the stamps are for is a refusal, so one that does not read is left out.
  if (auto it = doc.find("written"); it != doc.end() && it->is_array()) {
    for (const auto& w : *it) {
      WrittenFile f;
      if (!readFields(w, "written.", {{"path", &f.Path}, {"size", &f.Stamp.size}, {"mtimeNs", &f.Stamp.mtimeNs}}))
        continue;
      decodePaths({&f.Path});
      if (!f.Path.empty()) s.Written.push_back(std::move(f));
    }
  }
  return s;
}
}  // namespace

SessionFile::SessionFile(std::string path) : path_(std::move(path)) {
  auto data = fs::readFile(path_, fs::kSmallFileLimit);
  if (!data) {
    if (data.error().code() != ENOENT) problem_ = "session not restored: " + data.error().message();
    return;
  }
  auto s = parseSession(*data);
  if (!s) {
    problem_ = "session not restored: " + path_ + ": " + s.error().message();
    return;
  }
  // Assigned only once the whole document has decoded, so a refused file leaves the defaults and
  // not a half-filled session.
  session_ = std::move(*s);
  // Nothing runs at start: what ran when the last run ended was cut short.
  for (auto& j : session_.Jobs)
    if (j.Status == "running") j.Status = "interrupted";
}

void SessionFile::freeze() {
  std::lock_guard lock(mu_);
  frozen_ = true;
}

Session SessionFile::get() const {
  Session s;
  {
    std::lock_guard lock(mu_);
    s = session_;
  }
  // Checked on the copy after the lock is released, so a slow disk does not hold up a save. The
  // answer is fresh on each call and does not touch session_.
  for (auto& j : s.Jobs) j.Missing = j.Status == "done" && !fs::exists(j.TextPath);
  return s;
}

Status SessionFile::saveSettings(const SessionSettings& s) {
  std::lock_guard lock(mu_);
  // A dropped save reports success, and memory stays unchanged too, so a later write cannot carry
  // the dropped state.
  if (frozen_) return {};
  session_.Settings = s;
  // Memory keeps the new settings even if the write fails; the caller gets the error, and the next
  // successful save writes them.
  return writeLocked();
}

Status SessionFile::saveJobs(std::vector<SessionJob> jobs) {
  // The page may send back what get() told it. Cleared here, the flag cannot put "gone" into the
  // file.
  for (auto& j : jobs) j.Missing = false;
  std::lock_guard lock(mu_);
  if (frozen_) return {};
  session_.Jobs = std::move(jobs);
  return writeLocked();
}

// Not held back by freeze(): the stamps still reach the disk, together with the job list as it
// stood when saving was frozen.
Status SessionFile::saveWritten(std::vector<WrittenFile> written) {
  std::lock_guard lock(mu_);
  session_.Written = std::move(written);
  return writeLocked();
}

// Matches the path as an exact string. The file is rewritten even when no item matches.
Status SessionFile::markEdited(const std::string& textPath) {
  std::lock_guard lock(mu_);
  for (auto& j : session_.Jobs)
    if (j.TextPath == textPath) j.Edited = true;
  return writeLocked();
}

// Expects mu_ to be held by the caller; locking it here would deadlock. Holding it through the
// write also keeps two saves from sharing the ".part" file or landing in the wrong order.
Status SessionFile::writeLocked() {
  json doc = session_;
  json written = json::array();
  for (const auto& w : session_.Written)
    written.push_back({{"path", pathText(w.Path)}, {"size", w.Stamp.size}, {"mtimeNs", w.Stamp.mtimeNs}});
  doc["written"] = std::move(written);
  doc["version"] = kVersion;
  // dump() throws on invalid UTF-8, which is why paths and free texts pass through pathText and
  // text before they get here.
  return writeAtomically(path_, doc.dump(1, '\t'));
}

}  // namespace lq::backend

// `lumenquill models …`: the window's catalogue, model folder and verified downloader,
// under the same claim on a ".part" as the window's downloads.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "app/backend/leftovers.hpp"
#include "app/cli/commands.hpp"
#include "app/cli/problems.hpp"
#include "core/models/files.hpp"
#include "core/models/models.hpp"
#include "core/models/presets.hpp"
#include "platform/fs.hpp"

namespace lq::cli {

namespace {

using nlohmann::json;

// Presets may share a model; their ids are then joined with commas. Empty when no preset uses it.
std::string presetOf(const std::string& model) {
  std::string ids;
  for (const auto& p : models::Presets())
    if (p.Model == model) ids += (ids.empty() ? "" : ",") + p.Id;
  return ids;
}

// Decimal units: 1,500,000,000 bytes show as "1.50 GB" and 574,000,000 as "574 MB".
std::string size(std::int64_t bytes) {
  char buf[32];
  if (bytes >= 1000 * 1000 * 1000)
    std::snprintf(buf, sizeof buf, "%.2f GB", bytes / 1e9);
  else
    std::snprintf(buf, sizeof buf, "%.0f MB", bytes / 1e6);
  return buf;
}

// Messages go to io.err, which keeps io.out for results and JSON lines.
void say(const Streams& io, const std::string& s) { std::fprintf(io.err, "lumenquill: %s\n", s.c_str()); }

// Installed models that are not in the catalogue, such as one placed by hand.
std::vector<std::string> ownModels(const std::string& dir) {
  std::vector<std::string> out;
  auto names = fs::listDir(dir);
  // An unreadable folder counts as one without own models, so the catalogue is still listed.
  if (!names) return out;
  for (const auto& n : *names) {
    auto name = models::nameOfFile(n);
    if (name && !name->empty() && !models::Find(*name)) out.push_back(std::move(*name));
  }
  // Sorted, so the output doesn't depend on the order the folder is read in.
  std::sort(out.begin(), out.end());
  return out;
}

// Collects catalogue rows first, then the user's own models, and prints both through one loop as
// text or as one JSON object per line.
int list(const tools::Resolver& tools, const ModelsArgs& a, const Streams& io, const std::string& dir) {
  struct Row {
    std::string name;
    std::int64_t size = 0;
    bool installed = false;
    std::int64_t partBytes = 0;
  };
  std::vector<Row> rows;
  for (const auto& e : models::Catalog()) {
    // The size shown is the catalogue's, even for an installed model. Whether it is installed is
    // the resolver's answer, which can also be yes for a model outside dir.
    Row r{e.Name, e.SizeBytes, tools.ModelPath(e.Name).has_value()};
    r.partBytes = fs::fileSize(path::join({dir, models::partFile(e.LocalFile())})).value_or(0);
    rows.push_back(std::move(r));
  }
  for (auto& n : ownModels(dir)) {
    // The size is read before n is moved into the row; afterwards n no longer holds the name.
    auto bytes = fs::fileSize(path::join({dir, models::fileName(n)})).value_or(0);
    rows.push_back({std::move(n), bytes, true, 0});
  }
  for (const auto& r : rows) {
    if (a.json) {
      std::fprintf(io.out, "%s\n",
                   json::object({{"name", r.name},
                                 {"sizeBytes", r.size},
                                 {"installed", r.installed},
                                 {"partBytes", r.partBytes},
                                 {"catalogue", models::Find(r.name).has_value()},
                                 {"preset", presetOf(r.name)}})
                       .dump()
                       .c_str());
      continue;
    }
    // Installed wins over a leftover part; a part of 0 bytes counts as none.
    std::string state = r.installed ? "installed" : r.partBytes ? "partly downloaded" : "-";
    std::string preset = presetOf(r.name);
    std::fprintf(io.out, "%-14s %9s  %-18s%s\n", r.name.c_str(), size(r.size).c_str(), state.c_str(),
                 preset.empty() ? "" : ("preset: " + preset).c_str());
  }
  return kExitOk;
}

// Exit status: usage error for a name outside the catalogue, success when the model is already
// there or arrives, cancelled when ctx was cancelled, failed for the rest.
int download(const Context& ctx, const tools::Resolver& tools, const ModelsArgs& a, const Streams& io,
             const std::string& dir) {
  auto entry = models::Find(a.name);
  if (!entry) {
    say(io, "there is no model called " + a.name + " in the catalogue; lumenquill models list shows them");
    return kExitUsage;
  }
  if (tools.ModelPath(a.name)) {
    if (!a.quiet && !a.json) std::fprintf(io.out, "%s is installed already\n", a.name.c_str());
    // The same "done" event as after a real download, so a reader of the JSON waits for one ending
    // in both cases. --quiet does not silence it.
    if (a.json) std::fprintf(io.out, "%s\n", json::object({{"event", "done"}, {"name", a.name}}).dump().c_str());
    return kExitOk;
  }
  // One writer per ".part": the window's download, or another command's, is refused.
  auto claim = backend::claimPart(dir, entry->LocalFile());
  // On success claim stays in scope until the function returns, so it covers the whole download.
  if (!claim) {
    say(io, claim.error().message());
    return kExitFailed;
  }
  // Last tenth printed when the output is no terminal. Starting at -1 lets 0% through: 0 prints, 7
  // is still tenth 0 and doesn't, 10 prints next.
  int shown = -1;
  auto progress = [&](std::int64_t got, std::int64_t total) {
    // Without a known total there is no percentage, and the division below would be by zero.
    if (a.quiet || total <= 0) return;
    // Multiplied before dividing, as integer division would otherwise give 0 until the end: 350 of
    // 1000 gives 35.
    const int pct = static_cast<int>(got * 100 / total);
    if (a.json) {
      std::fprintf(io.out, "%s\n",
                   json::object({{"event", "progress"}, {"name", a.name}, {"received", got}, {"total", total}})
                       .dump()
                       .c_str());
    } else if (io.terminal) {
      // Returns to the start of the line and clears it, so progress is redrawn in place without a
      // newline.
      std::fprintf(io.out, "\r\x1b[2K%s  %3d%%  %s of %s", a.name.c_str(), pct, size(got).c_str(),
                   size(total).c_str());
    } else if (pct / 10 > shown) {
      shown = pct / 10;
      std::fprintf(io.out, "%s: %d%%\n", a.name.c_str(), pct);
    }
    // The redrawn line has no newline to push it out, and a pipe would hold JSON lines back in its
    // buffer.
    std::fflush(io.out);
  };
  Status st = models::Download(ctx, *entry, dir, progress);
  // Ends the redrawn line, so the next message starts on its own.
  if (io.terminal && !a.quiet && !a.json) std::fputc('\n', io.out);
  if (st) {
    if (a.json) std::fprintf(io.out, "%s\n", json::object({{"event", "done"}, {"name", a.name}}).dump().c_str());
    else if (!a.quiet) std::fprintf(io.out, "%s downloaded and verified\n", a.name.c_str());
    return kExitOk;
  }
  // Asked after success, so a download that finished just as Ctrl+C came still counts as done.
  if (ctx.canceled()) {
    if (a.json) std::fprintf(io.out, "%s\n", json::object({{"event", "canceled"}, {"name", a.name}}).dump().c_str());
    say(io, "download of " + a.name + " cancelled; the part so far is kept for the next try");
    return kExitCanceled;
  }
  const Error& e = st.error();
  // A failure is reported twice with --json: as an event on io.out and as a sentence on io.err.
  if (a.json)
    std::fprintf(io.out, "%s\n",
                 json::object({{"event", "error"},
                               {"name", a.name},
                               {"problem", problemName(e.problem())},
                               {"error", sentence(e)}})
                     .dump()
                     .c_str());
  say(io, a.name + ": " + sentence(e));
  return kExitFailed;
}

int remove(const tools::Resolver& tools, const ModelsArgs& a, const Streams& io, const std::string& dir) {
  const std::string local = models::fileName(a.name);
  const std::string file = path::join({dir, local});
  // A slash could lead the joined path out of the model folder, so it is refused before the file
  // is looked at.
  if (a.name.empty() || a.name.find('/') != std::string::npos) {
    say(io, "a model's name, not a path, please");
    return kExitUsage;
  }
  if (!fs::exists(file)) {
    // The file is not in the model folder, yet the resolver finds the model, so it lies elsewhere
    // and is left alone.
    if (tools.ModelPath(a.name)) {
      say(io, a.name + " comes with the application and cannot be deleted");
    } else {
      say(io, a.name + " is not installed");
    }
    return kExitFailed;
  }
  // A claim we can take is one nobody holds; it goes at once.
  if (!backend::claimPart(dir, local)) {
    say(io, a.name + " is downloading — cancel the download first");
    return kExitFailed;
  }
  if (::unlink(file.c_str()) != 0) {
    say(io, systemError(errno, "remove", file).message());
    return kExitFailed;
  }
  if (!a.quiet) std::fprintf(io.out, "%s deleted\n", a.name.c_str());
  return kExitOk;
}

}  // namespace

// Each action needs the model folder, so it is settled first and a failure there ends the command.
int models(const Context& ctx, const tools::Resolver& tools, const ModelsArgs& a, const Streams& io) {
  auto dir = tools.ModelCacheDir();
  if (!dir) {
    say(io, "the model folder cannot be used: " + dir.error().message());
    return kExitFailed;
  }
  if (a.action == "path") {
    std::fprintf(io.out, "%s\n", dir->c_str());
    return kExitOk;
  }
  if (a.action == "list") return list(tools, a, io, *dir);
  if (a.action == "download") return download(ctx, tools, a, io, *dir);
  // What is left is "delete", as parseModels lets no other action through. A new action must be
  // handled above this line, or it would end up deleting.
  return remove(tools, a, io, *dir);
}

}  // namespace lq::cli

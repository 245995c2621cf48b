/*
 * Turns an Error into one line of text for a person. The problem it carries picks a fixed
 * sentence, and the error's own message, passed through utf8::sanitize and folded onto one line,
 * follows in brackets. When the problem has no sentence the message stands alone, so the result is
 * empty only if that message folds to nothing.
 */
#include "app/cli/problems.hpp"

#include <sstream>

#include "platform/utf8.hpp"

namespace lq::cli {

namespace {

const char* says(Problem p) {
  switch (p) {
    case Problem::None: return nullptr;
    case Problem::NotMedia: return "This is not an audio or video file that can be read.";
    case Problem::NoSound: return "The file has no sound track.";
    case Problem::Damaged: return "The file is damaged or cut off.";
    case Problem::Codec: return "The sound track's format is not supported.";
    case Problem::Unreadable: return "The file is gone or cannot be read.";
    case Problem::PermissionDenied: return "The system refused access.";
    case Problem::FolderNotWritable: return "The output folder cannot be written to.";
    case Problem::DiskFull: return "There is no room left on the disk.";
    case Problem::OutOfMemory: return "The computer ran out of memory; try a smaller model or fewer --jobs.";
    case Problem::ModelDamaged: return "The model file is damaged; delete it and download it again.";
    case Problem::UnknownLanguage: return "The model does not know the chosen language.";
    case Problem::ToolMissing: return "A program or model file Lumenquill needs is not installed; reinstall Lumenquill.";
    case Problem::Canceled: return "Cancelled.";
    case Problem::Unreachable: return "Could not reach the model server; check the internet connection.";
    case Problem::Interrupted: return "The download stopped before its end; run it again to continue.";
    case Problem::DownloadDamaged: return "The downloaded file did not match its checksum and was removed.";
    case Problem::ChangedOnDisk: return "The file was changed by someone else since it was written; save under another name.";
  }
  // Reached by a value that no case names; the null makes sentence() fall back to the message, as
  // for Problem::None.
  return nullptr;
}

}  // namespace

namespace {

// A tool's message may run over several lines; a failure is said in one.
std::string oneLine(const std::string& text) {
  std::string out, line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    const auto b = line.find_first_not_of(" \t\r"), e = line.find_last_not_of(" \t\r");
    // A blank line is skipped: substr would throw on npos.
    if (b == std::string::npos) continue;
    // A line ending in a colon introduces the next one, so a space is enough between them: "cannot
    // open:\n  a.mp3\nstopped" becomes "cannot open: a.mp3; stopped".
    if (!out.empty()) out += out.back() == ':' ? " " : "; ";
    out += line.substr(b, e - b + 1);
  }
  return out;
}

}  // namespace

std::string sentence(const Error& e) {
  const std::string details = oneLine(utf8::sanitize(e.message()));
  const char* s = says(e.problem());
  if (!s) return details;
  return details.empty() ? s : std::string(s) + " (" + details + ")";
}

}  // namespace lq::cli

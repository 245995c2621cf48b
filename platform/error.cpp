/*
 * Gives errors their outward form: problemName maps a problem to a fixed identifier, and
 * systemError turns an errno value into a message, a code and, for some values, a problem.
 */
#include "platform/error.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace lq {

std::string_view problemName(Problem p) {
  switch (p) {
    case Problem::None: return "";
    case Problem::NotMedia: return "not_media";
    case Problem::NoSound: return "no_sound";
    case Problem::Damaged: return "damaged";
    case Problem::Codec: return "codec";
    case Problem::Unreadable: return "unreadable";
    case Problem::PermissionDenied: return "permission_denied";
    case Problem::FolderNotWritable: return "folder_not_writable";
    case Problem::DiskFull: return "disk_full";
    case Problem::OutOfMemory: return "out_of_memory";
    case Problem::ModelDamaged: return "model_damaged";
    case Problem::UnknownLanguage: return "unknown_language";
    case Problem::ToolMissing: return "tool_missing";
    case Problem::Canceled: return "canceled";
    case Problem::Unreachable: return "unreachable";
    case Problem::Interrupted: return "interrupted";
    case Problem::DownloadDamaged: return "download_damaged";
    case Problem::ChangedOnDisk: return "changed_on_disk";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so compilers can
  // warn when a new problem lacks a name.
  return "";
}

Error systemError(int errnum, const std::string& op, const std::string& path) {
  std::string reason = std::strerror(errnum);
  // The cast matters because tolower is undefined for negative char values other than EOF.
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  std::string msg = op;
  if (!path.empty()) msg += " " + path;
  msg += ": " + reason;
  // ENOENT on opening /a/b gives "open /a/b: no such file or directory", with the number kept as
  // the code and no problem set. With an empty path the text is "open: ...".
  Error e(std::move(msg), ErrorKind::System, errnum);
  switch (errnum) {
    case ENOSPC:
    case EDQUOT: return std::move(e).withProblem(Problem::DiskFull);
    case EACCES:
    case EPERM: return std::move(e).withProblem(Problem::PermissionDenied);
    case EROFS: return std::move(e).withProblem(Problem::FolderNotWritable);
    case ENOMEM: return std::move(e).withProblem(Problem::OutOfMemory);
    default: return e;
  }
}

}  // namespace lq

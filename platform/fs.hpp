#pragma once
// Lexical paths with "/" as separator, files and folders, and the few facts of the
// system the backend asks for.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace lq::path {

// Lexical clean: repeated separators and "." removed, ".." removes the element before
// it; "" becomes ".".
std::string clean(std::string_view p);
// Joins the non-empty elements with "/" and cleans; "" when all are empty.
std::string join(std::initializer_list<std::string_view> elems);
// Last element, trailing separators ignored; "" → ".", "///" → "/".
std::string base(std::string_view p);
// Everything before the last separator, cleaned; "." when there is none.
std::string dir(std::string_view p);
// From the last "." of the last element to its end; "" when there is none.
std::string ext(std::string_view p);

}  // namespace lq::path

namespace lq::fs {

bool exists(const std::string& p);  // any kind of entry (links followed)
bool isDir(const std::string& p);
Status mkdirAll(const std::string& p, unsigned mode);
void removeAll(const std::string& p);  // best effort
// A regular file's bytes; anything else is refused without waiting on it, and so is
// a file larger than limit bytes (no limit when negative).
Result<std::string> readFile(const std::string& p, std::int64_t limit = -1);
// The most the backend reads of a file whose name the page can give or the session
// keeps.
inline constexpr std::int64_t kSmallFileLimit = 16 << 20;
Result<std::int64_t> fileSize(const std::string& p);
// Bytes an unprivileged process may still write on the file system holding p.
Result<std::int64_t> freeSpace(const std::string& p);
Result<std::vector<std::string>> listDir(const std::string& p);  // names, unsorted
// Creates an empty file that did not exist (no entry at all, not even a dangling
// link); an entry in the way fails with code() EEXIST.
Status createNew(const std::string& p, unsigned mode = 0644);
// Creates a new folder "<dir>/<prefix><random decimal>" with mode 0700, drawing again
// while the name is taken.
Result<std::string> makeUniqueDir(const std::string& dir, const std::string& prefix);
// Whether a file can be made in dir: creates and removes a uniquely named one.
Status checkWritable(const std::string& dir);
// What a file looked like when last seen; anyone who writes it changes one of these.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;  // modification time, nanoseconds since 1970
  bool operator==(const FileStamp&) const = default;
};
Result<FileStamp> stampOf(const std::string& p);
// p itself when it is absolute, else p joined to the working folder and cleaned.
Result<std::string> absolute(const std::string& p);
// $TMPDIR when set and not empty, else /tmp.
std::string tempDir();
// What every temporary folder and lock of this program in tempDir() begins with, so a
// later start can tell a dead run's leftovers.
inline constexpr std::string_view kTempPrefix = "lumenquill-";

}  // namespace lq::fs

namespace lq::sys {

// Empty when unset.
std::string env(const char* name);
// Absolute path of the running executable, or an error.
Result<std::string> executablePath();
// The user's configuration folder: $XDG_CONFIG_HOME, else $HOME/.config (on macOS
// $HOME/Library/Application Support).
Result<std::string> userConfigDir();
// Logical processors usable by this process, read once at start; at least 1.
int cpuCount();

}  // namespace lq::sys

#pragma once
// Errors as values: a message plus an optional wrapped cause, so a layer can add
// context ("whisper failed: exit status 1") while callers still test what caused it.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace lq {

enum class ErrorKind {
  Plain,     // an ordinary failure with a message
  Canceled,  // the cancellation context was cancelled
  Exit,      // a child process ended with a non-zero status or by a signal
  System,    // an operating-system call failed; code() holds errno
};

// What went wrong, as a user would put it. It travels with the error to the page, which
// explains it in a sentence; the message stays the details. None: the message says it best.
enum class Problem {
  None,
  NotMedia,           // the file is not audio or video ffmpeg can read
  NoSound,            // the file has no sound track
  Damaged,            // damaged or cut off
  Codec,              // the sound track's codec is not supported
  Unreadable,         // the file is gone or cannot be read
  PermissionDenied,   // the system refused access
  FolderNotWritable,  // the output folder cannot be written
  DiskFull,           // no room left on the device
  OutOfMemory,        // the tool was killed by the kernel for memory
  ModelDamaged,       // the model file is damaged or not a model
  UnknownLanguage,    // the spoken language is not one the model knows
  ToolMissing,        // ffmpeg or the whisper tool is not installed
  Canceled,           // the user cancelled
  Unreachable,        // a download got no answer from the server
  Interrupted,        // a download stopped before its end; the bytes so far are kept
  DownloadDamaged,    // a downloaded file did not match its digest
  ChangedOnDisk,      // a file the program wrote was changed by someone else since
};

// The name the page knows a problem by ("not_media", ...); "" for None.
std::string_view problemName(Problem p);

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Plain, int code = 0)
      : message_(std::move(message)), kind_(kind), code_(code) {}

  // `message` is the whole text of the new error (it normally ends with the
  // cause's message); the cause stays attached for is().
  static Error wrap(std::string message, Error cause) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }
  // Wraps with an explicit kind of its own (e.g. an exit error caused by a cancel).
  static Error wrap(std::string message, ErrorKind kind, int code, Error cause) {
    Error e(std::move(message), kind, code);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  int code() const { return code_; }
  const Error* cause() const { return cause_.get(); }

  // The outermost problem set on this error or any it wraps; a cancel counts as Canceled.
  Problem problem() const {
    for (const Error* e = this; e; e = e->cause()) {
      if (e->problem_ != Problem::None) return e->problem_;
    }
    return canceled() ? Problem::Canceled : Problem::None;
  }
  // By value, so that e = std::move(e).withProblem(p) is no self-move.
  Error withProblem(Problem p) && {
    problem_ = p;
    return std::move(*this);
  }
  Error withProblem(Problem p) const& {
    Error e = *this;
    e.problem_ = p;
    return e;
  }

  // True when this error or any error it wraps is of the given kind.
  bool is(ErrorKind k) const {
    for (const Error* e = this; e; e = e->cause()) {
      if (e->kind_ == k) return true;
    }
    return false;
  }
  bool canceled() const { return is(ErrorKind::Canceled); }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::Plain;
  int code_ = 0;
  Problem problem_ = Problem::None;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

// Passes a failure on unchanged: evaluates a Result or Status, returns its error from the
// enclosing function when it failed, and otherwise yields its value (nothing for a
// Status). `auto size = LQ_TRY(fs::fileSize(p));` A GCC and Clang statement expression.
#define LQ_TRY(...)                                                 \
  ({                                                                \
    auto&& lq_try_result_ = (__VA_ARGS__);                          \
    if (!lq_try_result_) return ::lq::fail(std::move(lq_try_result_).error()); \
    *std::move(lq_try_result_);                                     \
  })

inline Error canceledError() { return Error("context canceled", ErrorKind::Canceled); }

// "op path: reason" in the style of the system's own messages; errnum is kept as code().
// The reasons a user can act on (no room, no access, a read-only disk, no memory) set
// the problem; which file was gone is for the caller to say.
Error systemError(int errnum, const std::string& op, const std::string& path);

}  // namespace lq

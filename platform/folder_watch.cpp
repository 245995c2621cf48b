#include "platform/folder_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace lq {

namespace {
constexpr std::uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE;
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::chrono::seconds kLookAgain{1};
}  // namespace

struct FolderWatch::Impl {
  std::string dir;
  std::function<void()> onChange;
  Options opts;
  int inotify = -1;
  int stop = -1;  // eventfd: written once to end the thread
  int wd = -1;    // -1 while the folder is not watched
  std::thread thread;

  ~Impl() {
    if (inotify >= 0) ::close(inotify);
    if (stop >= 0) ::close(stop);
  }

  bool addWatch() {
    wd = inotify_add_watch(inotify, dir.c_str(), kEntryEvents | kSelfEvents | IN_ONLYDIR);
    return wd >= 0;
  }

  // Reads what is queued; true when any of it is a change that counts.
  bool drain() {
    bool changed = false;
    alignas(inotify_event) char buf[8192];
    for (;;) {
      ssize_t n = ::read(inotify, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + ev->len;
        if (ev->mask & (kSelfEvents | IN_IGNORED)) {
          // The folder itself went; the watch on it is gone or useless.
          if (wd >= 0 && !(ev->mask & IN_IGNORED)) inotify_rm_watch(inotify, wd);
          wd = -1;
          changed = true;
          continue;
        }
        if (ev->mask & IN_Q_OVERFLOW) {
          changed = true;
          continue;
        }
        if (!(ev->mask & kEntryEvents)) continue;
        std::string_view name = ev->len ? std::string_view(ev->name) : std::string_view();
        if (!opts.relevant || opts.relevant(name)) changed = true;
      }
    }
    return changed;
  }

  // Waits for the inotify queue or the stop signal; false once stopped.
  bool wait(int timeoutMs, bool& readable) {
    pollfd fds[2] = {{stop, POLLIN, 0}, {inotify, POLLIN, 0}};
    int r = ::poll(fds, 2, timeoutMs);
    if (r < 0 && errno != EINTR) return false;
    if (fds[0].revents) return false;
    readable = r > 0 && fds[1].revents;
    return true;
  }

  void run() {
    const int settleMs = static_cast<int>(opts.settle.count());
    const int lookAgainMs = static_cast<int>(std::chrono::milliseconds(kLookAgain).count());
    for (;;) {
      bool readable = false;
      if (!wait(wd >= 0 ? -1 : lookAgainMs, readable)) return;
      bool changed = readable && drain();
      if (wd < 0 && addWatch()) changed = true;  // the folder is (back) there
      if (!changed) continue;
      // Let a burst (a copy, a rename pair) finish before saying anything.
      for (;;) {
        bool more = false;
        if (!wait(settleMs, more)) return;
        if (!more) break;
        drain();
        if (wd < 0) addWatch();
      }
      onChange();
    }
  }
};

Result<std::unique_ptr<FolderWatch>> FolderWatch::start(std::string dir, std::function<void()> onChange,
                                                        Options opts) {
  auto impl = std::make_unique<Impl>();
  impl->dir = std::move(dir);
  impl->onChange = std::move(onChange);
  impl->opts = std::move(opts);
  impl->inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->inotify < 0) return fail(systemError(errno, "inotify_init1", impl->dir));
  impl->stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->stop < 0) return fail(systemError(errno, "eventfd", impl->dir));
  impl->addWatch();  // a missing folder is looked for again later
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<FolderWatch>(new FolderWatch(std::move(impl)));
}

FolderWatch::FolderWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FolderWatch::~FolderWatch() {
  std::uint64_t one = 1;
  (void)!::write(impl_->stop, &one, sizeof one);
  impl_->thread.join();
}

}  // namespace lq

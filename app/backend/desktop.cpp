// Handing a file to the desktop: the file manager, or the default application.
#include <chrono>
#include <memory>

#include "app/backend/state.hpp"
#include "platform/fs.hpp"
#include "platform/one_shot.hpp"
#include "platform/process.hpp"

namespace lq::backend {

namespace {
// A desktop helper that fails does so at once (no service, no handler for the type);
// one still running after this is taken to be showing the file.
constexpr auto kSettle = std::chrono::seconds(3);
}  // namespace

Status App::State::launch(const std::vector<RevealCommand>& cmds, const std::string& what) {
  auto out = std::make_shared<OneShot<Status>>();
  auto settle = [out](Status st) { out->settle(std::move(st)); };
  // Neither the shell's context nor the program's lifetime: quitting must not close the
  // file manager or editor that the helper may still be waiting on.
  LQ_TRY(startWorker([cmds, settle] {
    std::string why;
    for (const auto& c : cmds) {
      auto child = Child::start(Context::background(), c.program, c.args, ChildOutput::Discard, Lifetime::Free);
      Status st = child ? child->wait() : Status(fail(child.error()));
      if (st) return settle({});
      if (!why.empty()) why += "; ";
      why += c.program + ": " + st.error().message();
    }
    settle(fail(why));
  }));
  auto status = out->waitFor(kSettle);
  if (!status || *status) return {};
  return fail(what + " (" + status->error().message() + ")");
}

Status App::RevealInFinder(const std::string& path) {
  if (blank(path)) return fail("no path to reveal");
  s_->context();
  return s_->launch(LQ_TRY(revealCommands(path)), "could not show " + path + " in the file manager");
}

std::string fileURI(const std::string& absPath) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absPath) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace lq::backend

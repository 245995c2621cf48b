#include "platform/gtk_shell/updater.hpp"

namespace lq::shell {

#if defined(__APPLE__)
// The macOS build creates the framework's shared updater here (its feed and settings
// come from the application bundle).
void StartUpdater() {}
#else
// Linux installs are updated by the system's package manager.
void StartUpdater() {}
#endif

}  // namespace lq::shell

#pragma once

namespace lq::shell {

// Starts the software-update framework once, on the main thread, before any window.
// It then works on its own; nothing else of it is called. A no-op where there is none.
void StartUpdater();

}  // namespace lq::shell

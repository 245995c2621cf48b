/*
 * Gives tests a way into App's internal state. Each free function goes through TestSeam, which
 * reaches the State behind s_, then waits for its workers, replaces what the service would
 * otherwise look up, or reads a limit.
 */
#include "app/backend/test_seam.hpp"

#include "app/backend/state.hpp"

namespace lq::backend {

struct TestSeam {
  static App::State& state(const App& app) { return *app.s_; }
  static std::ptrdiff_t probeLimit() { return App::State::probeLimit(); }
};

namespace test_seam {

void WaitIdle(const App& app) { TestSeam::state(app).workers.join(std::chrono::milliseconds::max()); }

void SetCatalog(App& app, std::vector<models::Entry> catalog) { TestSeam::state(app).catalogOverride = std::move(catalog); }

void SetMachine(App& app, engine::capacity::Machine machine) { TestSeam::state(app).machineOverride = machine; }

std::ptrdiff_t ProbeLimit() { return TestSeam::probeLimit(); }

}  // namespace test_seam
}  // namespace lq::backend

#include "app/backend/test_seam.hpp"

#include "app/backend/state.hpp"

namespace lq::backend {

struct TestSeam {
  static App::State& state(const App& app) { return *app.s_; }
};

namespace test_seam {

void WaitIdle(const App& app) {
  auto& s = TestSeam::state(app);
  std::unique_lock lk(s.workersMu);
  s.workersIdle.wait(lk, [&] { return s.workers == 0; });
}

void SetCatalog(App& app, std::vector<models::Entry> catalog) { TestSeam::state(app).catalogOverride = std::move(catalog); }

}  // namespace test_seam
}  // namespace lq::backend

#pragma once
// For tests only (library lq_backend_test_seam): what a test needs of the service's
// insides and the program never does.
#include <vector>

#include "app/backend/app.hpp"
#include "core/engine/capacity.hpp"
#include "core/models/models.hpp"

namespace lq::backend::test_seam {

// Blocks until every job and download worker has ended.
void WaitIdle(const App& app);
// Replaces the catalogue that ModelCatalog and DownloadModel use, so tests can offer
// small entries whose checksums they know. Call before any download starts.
void SetCatalog(App& app, std::vector<models::Entry> catalog);
// The idle processors' threads and the available memory PlanQueue sees.
void SetMachine(App& app, engine::capacity::Machine machine);
// How many probes run at once.
std::ptrdiff_t ProbeLimit();

}  // namespace lq::backend::test_seam

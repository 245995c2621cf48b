/*
 * Checks the parts of the downloader that need no server: the catalogue table and its lookup, the
 * default address, the progress counter, the status text and the presets. Most tests walk a table
 * of cases and name the current one through SCOPED_TRACE, so a failure says which row broke. The
 * preset test ties two tables together, because each preset must name a model that Find() knows.
 */
#include <gtest/gtest.h>

#include "core/models/internal.hpp"
#include "core/models/models.hpp"
#include "core/models/presets.hpp"

using namespace lq::models;

TEST(Catalog, HoldsTheSevenPublishedModelsInOrder) {
  struct Row {
    const char* name;
    const char* remote;
    std::int64_t size;
    const char* sha1;
    const char* local;
  };
  // In the large-turbo row the remote and the local name differ, so mixing up Remote and
  // LocalFile() shows there.
  const Row want[] = {
      {"tiny", "ggml-tiny.bin", 77691713, "bd577a113a864445d4c299885e0cb97d4ba92b5f", "ggml-tiny.bin"},
      {"base", "ggml-base.bin", 147951465, "465707469ff3a37a2b9b8d8f89f2f99de7299dac", "ggml-base.bin"},
      {"small", "ggml-small.bin", 487601967, "55356645c2b361a969dfd0ef2c5a50d530afd8d5", "ggml-small.bin"},
      {"medium", "ggml-medium.bin", 1533763059, "fd9727b6e1217c2f614f9b698455c4ffd82463b4", "ggml-medium.bin"},
      {"large-turbo", "ggml-large-v3-turbo.bin", 1624555275, "4af2b29d7ec73d781377bfd1758ca957a807e941",
       "ggml-large-turbo.bin"},
      {"large-v3-q5_0", "ggml-large-v3-q5_0.bin", 1081140203, "e6e2ed78495d403bef4b7cff42ef4aaadcfea8de",
       "ggml-large-v3-q5_0.bin"},
      {"large-v3", "ggml-large-v3.bin", 3095033483, "ad82bf6a9043ceed055076d0fd39f5f186ff8062", "ggml-large-v3.bin"},
  };
  const auto& cat = Catalog();
  // Stops the test on a different count, since the loop below indexes want by the catalogue's
  // size.
  ASSERT_EQ(cat.size(), std::size(want));
  for (std::size_t i = 0; i < cat.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(cat[i].Name, want[i].name);
    EXPECT_EQ(cat[i].Remote, want[i].remote);
    EXPECT_EQ(cat[i].SizeBytes, want[i].size);
    EXPECT_EQ(cat[i].SHA1, want[i].sha1);
    EXPECT_EQ(cat[i].LocalFile(), want[i].local);
  }
}

TEST(Catalog, FindMatchesNamesExactly) {
  struct Case {
    const char* name;
    const char* found;  // nullptr: not found
  } cases[] = {
      {"tiny", "tiny"},      {"large-turbo", "large-turbo"}, {"large-v3", "large-v3"},  // not a prefix match on
                                                                                        // large-v3-q5_0
      {"Large-v3", nullptr}, {"large-v3 ", nullptr},         {"large", nullptr},       {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = Find(c.name);
    if (c.found) {
      ASSERT_TRUE(e.has_value());
      EXPECT_EQ(e->Name, c.found);
    } else {
      EXPECT_FALSE(e.has_value());
    }
  }
}

TEST(Catalog, DefaultBaseIsThePublicRepository) {
  EXPECT_EQ(baseURL(), "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/");
}

TEST(ProgressReader, ReportsEveryTwoMiBAndWhenDataEndsTheStream) {
  constexpr std::int64_t M = 1024 * 1024;
  struct Read {
    std::int64_t n;
    bool end;
  };
  // The counter measures from the last report. Reads of 3, 1 and 1 MiB report at 3 MiB, stay
  // silent at 4 because only 1 MiB has passed, and report at 5; counting multiples of 2 MiB would
  // have reported at 4.
  struct Case {
    const char* name;
    std::vector<Read> reads;
    std::vector<std::int64_t> reports;  // received at each report
  } cases[] = {
      {"under 2 MiB, end on a read of its own", {{M, false}, {0, true}}, {}},
      {"under 2 MiB, end with the data", {{M, false}, {M / 2, true}}, {M + M / 2}},
      {"exactly 2 MiB in one read", {{2 * M, false}}, {2 * M}},
      {"a byte short of 2 MiB", {{2 * M - 1, false}}, {}},
      {"counts since the last report, not multiples", {{3 * M, false}, {M, false}, {M, false}}, {3 * M, 5 * M}},
      {"end with data right after a report", {{2 * M, false}, {1, true}}, {2 * M, 2 * M + 1}},
      {"empty read with the end never reports", {{2 * M, false}, {M, false}, {0, true}}, {2 * M}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::int64_t, std::int64_t>> got;
    ProgressFn fn = [&](std::int64_t r, std::int64_t t) { got.emplace_back(r, t); };
    // The interval stays at zero, so the clock plays no part and the reports depend on the byte
    // counts alone. The total of 77 is unrelated to the reads and must come through unchanged.
    detail::ProgressCounter pr{.total = 77, .onProgress = &fn};
    for (auto r : c.reads) pr.delivered(r.n, r.end);
    ASSERT_EQ(got.size(), c.reports.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.reports[i]);
      EXPECT_EQ(got[i].second, 77);
    }
  }
  // Absent callbacks: counting goes on, nothing is called.
  ProgressFn empty;
  // The two ways to have no callback: a points to an empty function, b holds a null pointer.
  // Calling the empty function would throw std::bad_function_call.
  detail::ProgressCounter a{.onProgress = &empty}, b{};
  a.delivered(3 * M, true);
  b.delivered(3 * M, true);
  EXPECT_EQ(a.received, 3 * M);
  EXPECT_EQ(b.received, 3 * M);
}

TEST(StatusText, KeepsTheServersPhraseAndFillsAMissingOne) {
  EXPECT_EQ(detail::statusText(404, "Not Found"), "404 Not Found");
  EXPECT_EQ(detail::statusText(404, ""), "404 Not Found");
  EXPECT_EQ(detail::statusText(200, "Fine By Me"), "200 Fine By Me");
  // 599 has no standard phrase, so the text is the bare code without a trailing space.
  EXPECT_EQ(detail::statusText(599, ""), "599");
}

// The shared table must name models the downloader knows, or a preset offers nothing.
TEST(Presets, AreTheThreeOfTheSharedTableAndNameCatalogueModels) {
  const auto& presets = Presets();
  ASSERT_EQ(presets.size(), 3u);
  EXPECT_EQ(presets[0].Id, "fast");
  EXPECT_EQ(presets[1].Id, "balanced");
  EXPECT_EQ(presets[2].Id, "accurate");
  for (const auto& p : presets) EXPECT_TRUE(Find(p.Model).has_value()) << p.Id << " -> " << p.Model;
  // Pins the model a new user gets; changing the default preset or its row in the table has to
  // change this line too.
  EXPECT_EQ(PresetModel(kDefaultPreset), "large-v3-q5_0");
  // Ids are compared with their letter case, so "Fast" is unknown although "fast" exists.
  EXPECT_EQ(PresetModel("Fast"), std::nullopt);
}

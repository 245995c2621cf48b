/*
 * Checks how the resolver turns environment variables, the executable's folder and the working
 * folder into paths for ffmpeg, whisper and the model files. The fixture lays out a bare
 * application bundle in a temporary folder, moves the process into an empty folder beside it and
 * clears the overriding variables, so its tests begin with nothing to find. They then add files or
 * set variables step by step and ask the same resolver again, expecting the answer to change with
 * them. The last test works without the fixture and needs the real tools.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/tools/resolver.hpp"
#include "platform/fs.hpp"
#include "tests/support.hpp"

using namespace lq;
using lq::test::EnvGuard;

namespace {
const std::string kPlat = tools::Resolver::platformDir();

// A fake installation: <root>/Contents/MacOS is the executable folder; the working
// folder is a separate empty folder so relative candidates find nothing by accident.
class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exeDir = tmp / "App/Contents/MacOS";
    ASSERT_TRUE(fs::mkdirAll(exeDir, 0755));
    ASSERT_TRUE(fs::mkdirAll(tmp / "cwd", 0755));
    // With a null buffer getcwd allocates the string itself, so TearDown has to free it.
    oldCwd = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir((tmp / "cwd").c_str()), 0);
  }
  // Runs before the members are destroyed, so the process has left the temporary folder before tmp
  // goes.
  void TearDown() override {
    ASSERT_EQ(::chdir(oldCwd), 0);
    free(oldCwd);
  }
  void touch(const std::string& p) {
    ASSERT_TRUE(fs::mkdirAll(path::dir(p), 0755));
    ASSERT_TRUE(fs::writeFile(p, ""));
  }
  test::TempDir tmp;
  std::string exeDir;
  char* oldCwd = nullptr;
  EnvGuard ff{"TRANSCRIBER_FFMPEG", std::nullopt};
  EnvGuard wh{"TRANSCRIBER_WHISPER", std::nullopt};
  EnvGuard mo{"TRANSCRIBER_MODELS", std::nullopt};
  EnvGuard xdg{"XDG_CONFIG_HOME", std::nullopt};
};
}  // namespace

TEST_F(ResolverTest, ToolOverrides) {
  // Built before the variables are set: an override must be read at each call, not at
  // construction.
  tools::Resolver r(exeDir);
  {
    EnvGuard g("TRANSCRIBER_FFMPEG", "");
    auto p = r.FFmpegPath();
    ASSERT_FALSE(p) << "empty override counts as unset";
    EXPECT_EQ(p.error().message(), "ffmpeg not found at resources/bin/" + kPlat + "/ffmpeg");
  }
  EnvGuard g("TRANSCRIBER_FFMPEG", "/no/such//ffmpeg");
  EXPECT_EQ(r.FFmpegPath().value(), "/no/such//ffmpeg") << "returned unchanged, not tested";
  EnvGuard w("TRANSCRIBER_WHISPER", "whisper-cli");
  EXPECT_EQ(r.WhisperPath().value(), "whisper-cli");
}

TEST_F(ResolverTest, ToolFolderCandidatesInOrder) {
  tools::Resolver r(exeDir);
  std::string bundleBin = tmp / ("App/Contents/Resources/bin/" + kPlat);
  std::string besideBin = exeDir + "/bin/" + kPlat;
  touch(besideBin + "/whisper");
  touch(besideBin + "/ffmpeg");
  EXPECT_EQ(r.FFmpegPath().value(), besideBin + "/ffmpeg");
  // The first existing folder wins even when it lacks the tool.
  touch(bundleBin + "/ffmpeg");
  EXPECT_EQ(r.FFmpegPath().value(), bundleBin + "/ffmpeg") << "written without ..";
  // whisper does exist in besideBin, yet the search doesn't fall through to it once bundleBin is
  // there.
  auto w = r.WhisperPath();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "whisper not found at " + bundleBin + "/whisper");
}

TEST_F(ResolverTest, RelativeCandidateWhenNothingBesideExecutable) {
  tools::Resolver r(exeDir);
  touch("resources/bin/" + kPlat + "/whisper");
  EXPECT_EQ(r.WhisperPath().value(), "resources/bin/" + kPlat + "/whisper");
  EXPECT_EQ(r.resourcesBinDir(), "resources/bin/" + kPlat);
}

TEST_F(ResolverTest, ModelFolderChoices) {
  tools::Resolver r(exeDir);
  EnvGuard home("HOME", tmp / "home");
  std::string perUser = tmp / "home/.config/Lumenquill/models";
  EXPECT_EQ(r.ModelCacheDir().value(), perUser);
  struct stat st{};
  // Nothing here made this folder, so the lookup itself must have created it.
  ASSERT_EQ(::stat(perUser.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  {
    EnvGuard x("XDG_CONFIG_HOME", tmp / "xdg");
    EXPECT_EQ(r.ModelCacheDir().value(), tmp / "xdg/Lumenquill/models");
  }
  touch("models");  // a plain file is ignored
  EXPECT_EQ(r.ModelCacheDir().value(), perUser);
  ASSERT_EQ(::unlink("models"), 0);
  ASSERT_TRUE(fs::mkdirAll("models", 0755));
  EXPECT_EQ(r.ModelCacheDir().value(), "models");
  // The override beats the existing local folder, and unlike the per-user folder it isn't created.
  EnvGuard m("TRANSCRIBER_MODELS", "/not/created");
  EXPECT_EQ(r.ModelCacheDir().value(), "/not/created");
  EXPECT_FALSE(fs::exists("/not/created"));
}

TEST_F(ResolverTest, ModelPathLookupOrder) {
  tools::Resolver r(exeDir);
  std::string user = tmp / "user-models";
  std::string bundled = tmp / "App/Contents/Resources/models";
  EnvGuard m("TRANSCRIBER_MODELS", user);
  touch(bundled + "/ggml-base.bin");
  EXPECT_EQ(r.ModelPath("base").value(), bundled + "/ggml-base.bin");
  touch(user + "/ggml-base.bin");
  EXPECT_EQ(r.ModelPath("base").value(), user + "/ggml-base.bin") << "user's download first";
  ASSERT_TRUE(fs::mkdirAll(user + "/ggml-large-turbo.bin", 0755));
  EXPECT_EQ(r.ModelPath("large-turbo").value(), user + "/ggml-large-turbo.bin") << "a folder counts";
  // The name goes into the file name unchanged: on a case-sensitive file system Base misses
  // ggml-base.bin.
  auto miss = r.ModelPath("Base");
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().message(), "model not found: ggml-Base.bin");
  EXPECT_EQ(r.ModelPath("").error().message(), "model not found: ggml-.bin");
}

TEST_F(ResolverTest, NoConfigFolderStillFindsBundledModels) {
  tools::Resolver r(exeDir);
  EnvGuard home("HOME", "");
  auto dir = r.ModelCacheDir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "neither $XDG_CONFIG_HOME nor $HOME are defined");
  // A failed cache folder lookup must not end the search, nor replace the not-found message for
  // small.
  touch(tmp / "App/Contents/Resources/models/ggml-tiny.bin");
  EXPECT_EQ(r.ModelPath("tiny").value(), tmp / "App/Contents/Resources/models/ggml-tiny.bin");
  EXPECT_EQ(r.ModelPath("small").error().message(), "model not found: ggml-small.bin");
}

TEST(Resolver, RealExecutableFolderFindsInstalledTools) {
  // Placed in the test body because the macro's skip and failure return from the enclosing
  // function.
  LQ_REQUIRE_REAL_TOOLS();
  EnvGuard ff("TRANSCRIBER_FFMPEG", std::nullopt);
  EXPECT_EQ(tools::Resolver().FFmpegPath().value(), test::realToolDir() + "/ffmpeg");
}

// The install of another tool's GGUF file into the store through a staging
// folder, and the sweep of staging folders left behind.
#include "ardvex/models/import_install.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "ardvex/common/file_lock.hpp"
#include "ardvex/models/manifest.hpp"
#include "ardvex/models/store_blobs.hpp"
#include "ardvex/models/store_locks.hpp"
#include "ardvex/testing/env_setting.hpp"
#include "ardvex/testing/files.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace fs = std::filesystem;
using namespace ardvex::models;

namespace {

std::vector<std::string> staging_folders(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root, ec))
    if (is_import_staging_name(e.path().filename().string())) out.push_back(e.path().filename().string());
  return out;
}

class ModelsImportInstall : public ::testing::Test {
 protected:
  fs::path root() const { return root_.path() / "models"; }
  ardvex::testing::TempHome home_;
  ardvex::testing::TempDir root_;
  ardvex::testing::TempDir sources_;
};

TEST_F(ModelsImportInstall, CopiesWeightsAndCompanionIntoTheStore) {
  const std::string weights(200000, 'w');
  const std::string projector(1000, 'p');
  ardvex::testing::write_file(sources_.path() / "model.gguf", weights);
  ardvex::testing::write_file(sources_.path() / "proj.gguf", projector);
  std::mutex mutex;
  std::vector<std::tuple<int, std::uint64_t, std::uint64_t>> reports;
  const auto result =
      install_imported_model(root(), sources_.path() / "model.gguf", sources_.path() / "proj.gguf",
                             "my-model", [&](std::uint8_t phase, std::uint64_t done, std::uint64_t total) {
                               std::lock_guard lock(mutex);
                               reports.emplace_back(phase, done, total);
                             });
  ASSERT_TRUE(result) << result.error().context;
  EXPECT_EQ(result->weights_file, "my-model.gguf");
  EXPECT_EQ(result->mmproj_file, "mmproj-my-model.gguf");
  EXPECT_EQ(result->weights_size, weights.size());
  EXPECT_EQ(result->mmproj_size, projector.size());
  EXPECT_EQ(result->weights_sha256, sha256_file(sources_.path() / "model.gguf")->sha256);
  EXPECT_EQ(ardvex::testing::read_file(result->model_dir / "my-model.gguf"), weights);
  EXPECT_EQ(ardvex::testing::read_file(result->model_dir / "mmproj-my-model.gguf"), projector);
  EXPECT_TRUE(fs::exists(blob_path_for(root(), result->weights_sha256)));

  const auto manifest = read_manifest_file(*manifest_path_for(root(), "my-model"));
  ASSERT_TRUE(manifest) << manifest.error().message;
  ASSERT_EQ(manifest->layers.size(), 2u);
  EXPECT_EQ(manifest->layers[0].view_name, "my-model.gguf");
  EXPECT_EQ(manifest->layers[1].view_name, "mmproj-my-model.gguf");

  EXPECT_TRUE(staging_folders(root()).empty());
  EXPECT_EQ(ardvex::testing::read_file(sources_.path() / "model.gguf"), weights);  // sources untouched
  const std::uint64_t total = weights.size() + projector.size();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), std::make_tuple(0, std::uint64_t{0}, total));
  EXPECT_EQ(reports.back(), std::make_tuple(1, total, total));
  for (const auto& [phase, done, all] : reports) {
    EXPECT_LE(done, all);
    EXPECT_EQ(all, total);
  }
}

TEST_F(ModelsImportInstall, RefusesBadSourcesBeforeWritingAnything) {
  ardvex::testing::write_file(sources_.path() / "model.gguf", "w");
  fs::create_symlink(sources_.path() / "model.gguf", sources_.path() / "alias.gguf");
  fs::create_directories(sources_.path() / "folder.gguf");
  struct Case {
    fs::path source;
    std::optional<fs::path> companion;
    std::string error;
  };
  const std::vector<Case> cases{
      {sources_.path() / "folder.gguf", std::nullopt,
       "源模型不是文件: " + (sources_.path() / "folder.gguf").string()},
      {sources_.path() / "missing.gguf", std::nullopt,
       "源模型路径无法解析: " + (sources_.path() / "missing.gguf").string() + ": "},
      {sources_.path() / "model.gguf", sources_.path() / "alias.gguf",
       "配套 mmproj 与主权重是同一个文件: " + (sources_.path() / "model.gguf").string()},
      {sources_.path() / "model.gguf", sources_.path() / "nope.gguf",
       "配套 mmproj路径无法解析: " + (sources_.path() / "nope.gguf").string() + ": "},
  };
  for (const auto& c : cases) {
    const auto result = install_imported_model(root(), c.source, c.companion, "m", {});
    ASSERT_FALSE(result) << c.source;
    EXPECT_TRUE(result.error().context.starts_with(c.error)) << result.error().context;
  }
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(ModelsImportInstall, AFailedIngestRemovesTheStagingFolder) {
  // A lock held elsewhere is waited for 300 ms, not 3 s.
  const ardvex::testing::EnvSetting short_lock_wait(ardvex::kLockWaitEnv, "300");
  ardvex::testing::write_file(sources_.path() / "model.gguf", "weights");
  // Another install of the same id holds the model lock for the whole attempt.
  auto held = acquire_store_model_lock(root(), "m");
  ASSERT_TRUE(held);
  const auto result = install_imported_model(root(), sources_.path() / "model.gguf", std::nullopt, "m", {});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().context.starts_with("导入模型 m: ")) << result.error().context;
  EXPECT_TRUE(staging_folders(root()).empty());
}

TEST_F(ModelsImportInstall, TheCopyHookSeesEachStagedFileBeforeItIsHashed) {
  ardvex::testing::write_file(sources_.path() / "model.gguf", "original");
  const auto result =
      install_imported_model(root(), sources_.path() / "model.gguf", std::nullopt, "m", {},
                             [](const fs::path& staged) { ardvex::testing::write_file(staged, "changed"); });
  ASSERT_TRUE(result) << result.error().context;
  EXPECT_EQ(ardvex::testing::read_file(result->model_dir / "m.gguf"), "changed");
  EXPECT_NE(result->weights_sha256, sha256_file(sources_.path() / "model.gguf")->sha256);
}

TEST_F(ModelsImportInstall, ASourceStillBeingWrittenIsRefused) {
  const fs::path source = sources_.path() / "model.gguf";
  ardvex::testing::write_file(source, "first half");
  // Another writer adds to the source while it is copied.
  const auto result = install_imported_model(root(), source, std::nullopt, "m", {}, [&](const fs::path&) {
    std::ofstream(source, std::ios::binary | std::ios::app) << " and the rest";
  });
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().context.find("源文件在复制过程中有改动"), std::string::npos)
      << result.error().context;
  EXPECT_FALSE(fs::exists(*manifest_path_for(root(), "m")));
  EXPECT_TRUE(staging_folders(root()).empty());
}

TEST_F(ModelsImportInstall, AnUnsettledMoveBetweenRootsStopsTheImportBeforeIngest) {
  ardvex::testing::write_file(sources_.path() / "model.gguf", "weights");
  // A record written by a newer engine: nothing may be installed beside it.
  ardvex::testing::write_file(home_.data_root() / "migrations" / "00112233445566778899aabbccddeeff.json",
                              R"({"schema":4})");
  const auto result = install_imported_model(root(), sources_.path() / "model.gguf", std::nullopt, "m", {});
  ASSERT_FALSE(result);
  EXPECT_TRUE(
      result.error().context.starts_with("m 导入前整理未完成的迁移记录失败（请排查磁盘/存储盘后重试）: "))
      << result.error().context;
  EXPECT_FALSE(fs::exists(*manifest_path_for(root(), "m")));
  EXPECT_FALSE(fs::exists(root() / "m"));
  EXPECT_TRUE(staging_folders(root()).empty());
}

// A disk that fills up while the copy runs (here: the projector's copy,
// once something else took the space) is named as full, not as an I/O
// error, and the staging folder goes.
TEST_F(ModelsImportInstall, ADiskThatFillsDuringTheCopyIsNamedFull) {
  fs::create_directories(root());
  if (::mount("tmpfs", root().c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "mounting a small tmpfs is not allowed here (" << std::strerror(errno)
                 << "), so no disk can fill up";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{root()};
  ardvex::testing::write_file(sources_.path() / "model.gguf", std::string(200000, 'w'));
  ardvex::testing::write_file(sources_.path() / "proj.gguf", std::string(100000, 'p'));
  const auto fill = [&](const fs::path&) {
    if (fs::exists(root() / "filler")) return;
    std::ofstream filler(root() / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  };
  const auto result = install_imported_model(root(), sources_.path() / "model.gguf",
                                             sources_.path() / "proj.gguf", "my-model", {}, fill);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().context.find("模型目录 " + root().string() + " 所在盘已满（复制途中写满）"),
            std::string::npos)
      << result.error().context;
  EXPECT_TRUE(staging_folders(root()).empty());
  EXPECT_FALSE(fs::exists(root() / "my-model"));
}

TEST_F(ModelsImportInstall, SweepRemovesOnlyFoldersWhoseInstallEnded) {
  const std::string abandoned = import_staging_name(999999, 0, 1);
  const std::string running = import_staging_name(999999, 1, 2);
  ardvex::testing::write_file(root() / abandoned / "m.gguf", "left over");
  ardvex::testing::write_file(root() / running / "m.gguf", "in use");
  ardvex::testing::write_file(root() / ".import-staging.x.1" / "f", "not a staging name");
  ardvex::testing::write_file(root_.path() / "elsewhere" / "keep", "outside");
  fs::create_directory_symlink(root_.path() / "elsewhere", root() / import_staging_name(999999, 2, 3));
  auto in_use = ardvex::try_exclusive_file_lock(root() / ".locks" / (running.substr(1) + ".lock"), "busy");
  ASSERT_TRUE(in_use);

  sweep_import_staging(root());
  EXPECT_FALSE(fs::exists(root() / abandoned));
  EXPECT_TRUE(fs::exists(root() / running / "m.gguf"));
  EXPECT_TRUE(fs::exists(root() / ".import-staging.x.1"));
  EXPECT_TRUE(fs::exists(root_.path() / "elsewhere" / "keep"));
}

TEST(ModelsImportStaging, NamesAreDistinctWithinOneNanosecond) {
  EXPECT_EQ(import_staging_name(4242, 0, 1734321000123456789ull),
            ".import-staging.4242.01734321000123456789");
  EXPECT_NE(import_staging_name(1, 1, 5), import_staging_name(1, 2, 5));
  struct Case {
    std::string name;
    bool staging;
  };
  for (const auto& c : std::vector<Case>{{".import-staging.1.2", true},
                                         {".import-staging.12.034", true},
                                         {".import-staging.1.", false},
                                         {".import-staging..2", false},
                                         {".import-staging.1.2a", false},
                                         {".import-staging.12", false},
                                         {"import-staging.1.2", false}}) {
    EXPECT_EQ(is_import_staging_name(c.name), c.staging) << c.name;
  }
}

TEST(ModelsImportStaging, RemoveDirUnderRootRefusesPathsAndLinks) {
  ardvex::testing::TempDir root;
  EXPECT_FALSE(remove_dir_under_root(root.path(), ""));
  EXPECT_FALSE(remove_dir_under_root(root.path(), "a/b"));
  EXPECT_FALSE(remove_dir_under_root(root.path(), std::string("a\0b", 3)));
  EXPECT_TRUE(remove_dir_under_root(root.path(), "missing"));
  fs::create_directories(root.path() / "target");
  fs::create_directory_symlink(root.path() / "target", root.path() / "link");
  const auto link = remove_dir_under_root(root.path(), "link");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().context, "目标非普通目录（疑 symlink 篡改）");
  EXPECT_TRUE(fs::exists(root.path() / "target"));
}

}  // namespace

// The store side of `ardvex serve`'s start and `ardvex doctor`, as real
// processes in a private HOME.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "../child_process.hpp"
#include "ardvex/models/catalog_list.hpp"
#include "ardvex/models/manifest.hpp"
#include "ardvex/models/relocation_records.hpp"
#include "ardvex/models/store_blobs.hpp"
#include "ardvex/models/store_ingest.hpp"
#include "ardvex/models/store_paths.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "serve_test_support.hpp"

namespace ardvex::cli {
namespace {

namespace fs = std::filesystem;
using ardvex::testing::ChildResult;

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

class StoreCmdProcess : public ::testing::Test {
 protected:
  ChildResult ardvex(const std::vector<std::string>& args) const {
    return ardvex::testing::run_child(serve::testing::ardvex_program(), args,
                                      {{"HOME", home_.path().string()},
                                       {"ARDVEX_PARENT_PID", std::nullopt},
                                       {"ARDVEX_MODELS_DIR", std::nullopt},
                                       {"USER", "tester"}});
  }
  fs::path models_root() const { return home_.data_root() / "models"; }
  // With the models folder given by ARDVEX_MODELS_DIR.
  ChildResult ardvex_in(const fs::path& models, const std::vector<std::string>& args) const {
    return ardvex::testing::run_child(serve::testing::ardvex_program(), args,
                                      {{"HOME", home_.path().string()},
                                       {"ARDVEX_PARENT_PID", std::nullopt},
                                       {"ARDVEX_MODELS_DIR", models.string()},
                                       {"USER", "tester"}});
  }

  ardvex::testing::TempHome home_;
};

TEST_F(StoreCmdProcess, ServeRefusesAStoreOfANewerFormatBeforeWritingAnything) {
  fs::create_directories(models_root() / ".blobs");
  write_file(models_root() / ".store-format", "2");
  const ChildResult served = ardvex({"serve", "--port", "0"});
  EXPECT_EQ(served.status, 1);
  EXPECT_NE(served.err.find("此模型目录的内容寻址库格式为 v2，需更新版 ardvex 才能安全操作（本版支持到 v1）"),
            std::string::npos)
      << served.err;
  EXPECT_FALSE(fs::exists(home_.data_root() / "serve.pid"));
}

// A move into the built-in root that was cut short before it committed is
// undone before the server answers.
TEST_F(StoreCmdProcess, ServeRecoversAnInterruptedRelocationBeforeAnswering) {
  ardvex::testing::TempDir staging;
  write_file(staging.path() / "w.gguf", "weights of a moved model");
  auto digest = models::sha256_file(staging.path() / "w.gguf");
  ASSERT_TRUE(digest);
  models::ExpectedBlob blob;
  blob.path = "w.gguf";
  blob.sha256 = digest->sha256;
  blob.size = digest->size;
  const std::vector<models::ExpectedBlob> blobs{blob};
  ASSERT_TRUE(models::ingest_model_into_store(models_root(), "moved:m", staging.path(), blobs,
                                              [] { return std::expected<void, std::string>(); }));
  models::MigrationRecord record;
  record.txn_id = std::string(32, 'd');
  record.model_id = "moved:m";
  record.src_root = "gone-volume";
  record.dst_root = "builtin";
  record.src_digests = {digest->sha256};
  record.state = models::MigrationState::ingesting;
  const fs::path data_root = home_.data_root();
  ASSERT_TRUE(models::write_wal(data_root, record));
  fs::last_write_time(models::wal_path(data_root, record.txn_id),
                      fs::file_time_type::clock::now() - std::chrono::minutes(10));

  serve::testing::ServeProcess server(home_.path());
  ASSERT_TRUE(server.wait_serving()) << server.stderr_text();
  EXPECT_FALSE(fs::exists(models::wal_path(data_root, record.txn_id)));
  EXPECT_FALSE(fs::exists(models_root() / "moved-m"));
  EXPECT_FALSE(fs::exists(models_root() / ".manifests" / "moved-m.json"));
  EXPECT_FALSE(fs::exists(models::blob_path_for(models_root(), digest->sha256)));
}

// A curated model with one view file gone: doctor reports it as repairable,
// --repair re-links it from the blob, and --orphans lists a stray blob.
TEST_F(StoreCmdProcess, DoctorFindsAndRepairsABrokenViewAndListsOrphans) {
  const models::CatalogModel* entry = nullptr;
  for (const auto& m : models::builtin_catalog_models())
    if (m.expected_blobs.size() >= 2) {
      entry = &m;
      break;
    }
  ASSERT_NE(entry, nullptr);
  auto manifest = models::manifest_from_expected_blobs(entry->id, entry->expected_blobs);
  ASSERT_TRUE(manifest) << manifest.error().display();
  const auto stem = *models::model_id_to_file_stem(entry->id);
  for (const auto& layer : manifest->layers) {
    const fs::path blob = models::blob_path_for(models_root(), layer.digest);
    fs::create_directories(blob.parent_path());
    { std::ofstream touch(blob); }
    fs::resize_file(blob, layer.size);  // sparse: the doctor never reads contents
    fs::create_directories(models_root() / stem);
    fs::create_hard_link(blob, models_root() / stem / layer.view_name);
  }
  ASSERT_TRUE(models::write_manifest_file(*manifest, models_root() / ".manifests" / (stem + ".json")));
  const std::string lost = manifest->layers[0].view_name;
  fs::remove(models_root() / stem / lost);
  const std::string orphan(64, 'f');
  write_file(models::blob_path_for(models_root(), orphan), "stray");

  ChildResult checked = ardvex({"doctor", "--orphans"});
  EXPECT_EQ(checked.status, 1);
  EXPECT_NE(checked.out.find("体检 1 个已装模型：0 健康、1 有缺失。"), std::string::npos) << checked.out;
  EXPECT_NE(checked.out.find("      - " + lost + " （本地库有·可自愈）"), std::string::npos) << checked.out;
  EXPECT_NE(checked.out.find("无用的残留文件（下次启动自动清理）：1 个 · 0.0 MB"), std::string::npos);
  EXPECT_NE(checked.err.find("体检发现 1 个模型有必要文件缺失（`ardvex doctor --repair` 尝试自愈）"),
            std::string::npos)
      << checked.err;

  const ChildResult repaired = ardvex({"doctor", "--repair"});
  EXPECT_EQ(repaired.status, 0) << repaired.err;
  EXPECT_NE(repaired.out.find("✓ 已自愈 1 个模型、共 1 个视图文件（从本地库重建·未下载）："),
            std::string::npos)
      << repaired.out;
  EXPECT_TRUE(fs::exists(models_root() / stem / lost));

  checked = ardvex({"--json", "doctor", "--orphans"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  const nlohmann::json doc = nlohmann::json::parse(checked.out);
  EXPECT_EQ(doc["models"][0]["id"], entry->id);
  EXPECT_EQ(doc["models"][0]["ok"], true);
  EXPECT_EQ(doc["orphans"], nlohmann::json::parse(R"([{"digest":")" + orphan + R"(","size":5}])"));
  EXPECT_EQ(doc["orphanBytes"], 5);
  EXPECT_FALSE(doc.contains("quarantinedMigrations"));
  EXPECT_TRUE(fs::exists(models::blob_path_for(models_root(), orphan)));
}

// A models folder whose name is not UTF-8 (bytes another system wrote): every
// `--json doctor` still prints one valid document, and the folder is named
// with its stray byte escaped, not dropped.
TEST_F(StoreCmdProcess, DoctorDocumentsNameAModelsFolderThatIsNotUtf8) {
  const fs::path models = home_.path() / "mod\xff" "els";
  fs::create_directories(models / ".blobs");
  write_file(models::blob_path_for(models, std::string(64, 'e')), "stray");
  const std::string shown = (home_.path() / "mod").string() + "\\xffels";
  const std::vector<std::vector<std::string>> commands = {
      {"--json", "doctor"}, {"--json", "doctor", "--orphans"}, {"--json", "doctor", "--repair"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args.back());
    const ChildResult result = ardvex_in(models, args);
    EXPECT_EQ(result.status, 0) << result.err;
    const nlohmann::json doc = nlohmann::json::parse(result.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << result.out;
    EXPECT_EQ(doc["storage"]["modelsDir"], shown) << result.out;
  }
}

}  // namespace
}  // namespace ardvex::cli

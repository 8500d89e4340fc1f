// The model-library commands as real processes in a private HOME: `list`
// over the built-in catalog, `download`, `verify`, `list --installed` and
// `rm` against the fake hub, the knowledge-base guard of `rm`, `migrate`,
// `abilities`, and `list --refresh` against a fake cloud feed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "../child_process.hpp"
#include "ardvex/common/child_process.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/kb/store.hpp"
#include "ardvex/models/builtin_catalog.hpp"
#include "ardvex/models/catalog_cache.hpp"
#include "ardvex/models/catalog_file.hpp"
#include "ardvex/models/catalog_placeholders.hpp"
#include "ardvex/models/catalog_predicates.hpp"
#include "ardvex/models/catalog_refresh.hpp"
#include "ardvex/models/manifest.hpp"
#include "ardvex/models/store_blobs.hpp"
#include "ardvex/models/store_paths.hpp"
#include "ardvex/testing/fake_hub.hpp"
#include "ardvex/testing/loopback_port.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve_test_support.hpp"

namespace ardvex::cli {
namespace {

namespace fs = std::filesystem;
using ardvex::testing::ChildResult;
using nlohmann::json;

class LibraryProcess : public ::testing::Test {
 protected:
  ChildResult ardvex(const std::vector<std::string>& args,
                     std::map<std::string, std::optional<std::string>> env = {}) const {
    env.emplace("HOME", home_.path().string());
    env.emplace("ARDVEX_PARENT_PID", std::nullopt);
    env.emplace("ARDVEX_MODELS_DIR", std::nullopt);
    return ardvex::testing::run_child(serve::testing::ardvex_program(), args, env);
  }
  fs::path models_root() const { return home_.data_root() / "models"; }

  ardvex::testing::TempHome home_;
};

std::set<std::string> keys_of(const json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

TEST_F(LibraryProcess, ListsTheWholeBuiltInCatalogInAnEmptyHome) {
  const ChildResult listed = ardvex({"list", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const json doc = json::parse(listed.out);
  ASSERT_EQ(doc["models"].size(), 148u);
  EXPECT_EQ(doc["unavailableRoots"], json::array());
  const std::set<std::string> expected_keys{"id",
                                            "installed",
                                            "installState",
                                            "storageRoot",
                                            "storageDir",
                                            "installedAt",
                                            "runtimeState",
                                            "ready",
                                            "frontier",
                                            "frontierPolicyVersion",
                                            "experimental",
                                            "requiresEngine",
                                            "engineSupported",
                                            "engineSupport",
                                            "category",
                                            "primaryTask",
                                            "tasks",
                                            "derived",
                                            "family",
                                            "note",
                                            "tier",
                                            "variant",
                                            "params",
                                            "paramsB",
                                            "quant",
                                            "min_mac_gb",
                                            "minMemoryGb",
                                            "size_bytes",
                                            "fit",
                                            "addedAt",
                                            "downloadCount",
                                            "multimodal",
                                            "companion",
                                            "enhances",
                                            "selfAligner",
                                            "nativeWordTimestamps",
                                            "diarization",
                                            "punctuation",
                                            "biasing",
                                            "translation",
                                            "memoryTier",
                                            "moreTier"};
  for (const json& row : doc["models"]) {
    EXPECT_EQ(keys_of(row), expected_keys) << row["id"];
    EXPECT_EQ(row["installed"], false);
    EXPECT_EQ(row["storageRoot"], nullptr);
    EXPECT_EQ(row["category"], row["primaryTask"]);
  }
  // Members print in ascending key order.
  EXPECT_TRUE(listed.out.starts_with(R"({"models":[{"addedAt":)")) << listed.out.substr(0, 40);
  // A card whose hub repository is not known yet is listed as not downloadable.
  std::set<std::string> not_ready;
  for (const json& row : doc["models"]) {
    if (row["ready"] == false) not_ready.insert(row["id"].get<std::string>());
  }
  EXPECT_EQ(not_ready.size(), 39u);
  EXPECT_TRUE(not_ready.contains("Hy3"));
  EXPECT_FALSE(not_ready.contains("Phi-4-mini-instruct-Q4_K_M"));

  const ChildResult text = ardvex({"list"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(text.out.starts_with("精选模型库（ardvex 官方推荐 · 随评测完善）：\n\n  ["))
      << text.out.substr(0, 200);
  EXPECT_TRUE(text.out.ends_with("\n下载：ardvex download <短名>\n"));
  EXPECT_EQ(text.out.find("其它已下载模型"), std::string::npos);
  const auto line_of = [&](std::string_view id) {
    const std::string key = "] " + std::string(id) + " ";
    const auto at = text.out.find(key);
    if (at == std::string::npos) return std::string();
    return text.out.substr(at, text.out.find('\n', at) - at);
  };
  EXPECT_TRUE(line_of("Hy3").ends_with("⏳ 即将上线")) << line_of("Hy3");
  EXPECT_TRUE(line_of("Phi-4-mini-instruct-Q4_K_M").ends_with("  未下载"))
      << line_of("Phi-4-mini-instruct-Q4_K_M");
}

// `download --check` of a model that `download` refuses fails with the same
// text, and `verify` of a card whose sources are still placeholders reports
// them instead of passing.
TEST_F(LibraryProcess, CheckAndVerifyRefuseWhatDownloadRefuses) {
  const auto refused_alike = [&](const std::string& id, const std::string& said) {
    const ChildResult downloaded = ardvex({"download", id});
    EXPECT_EQ(downloaded.status, 1) << id;
    EXPECT_NE(downloaded.err.find(said), std::string::npos) << downloaded.err;
    for (const bool as_json : {false, true}) {
      std::vector<std::string> args{"download", id, "--check"};
      if (as_json) args.insert(args.begin(), "--json");
      const ChildResult checked = ardvex(args);
      EXPECT_EQ(checked.status, 1) << id << " " << checked.out;
      const std::string told = as_json ? json::parse(checked.out)["error"].get<std::string>() : checked.err;
      EXPECT_NE(told.find(said), std::string::npos) << id << ": " << checked.out << checked.err;
    }
  };
  std::string placeholder;
  for (const auto& m : models::builtin_catalog_models())
    if (models::has_placeholder_repo(m) && placeholder.empty()) placeholder = m.id;
  ASSERT_FALSE(placeholder.empty());
  refused_alike("nosuch", "精选库无此模型: nosuch（用 `ardvex list` 查看）");
  refused_alike(placeholder, "内置目录中 " + placeholder + " 的数据尚为占位值");

  const ChildResult verified = ardvex({"verify", placeholder});
  EXPECT_EQ(verified.status, 1) << verified.out;
  EXPECT_TRUE(verified.out.starts_with("✗ " + placeholder + " 完整性自检发现")) << verified.out;
  EXPECT_NE(verified.out.find("内置目录中 " + placeholder + " 的数据尚为占位值"), std::string::npos)
      << verified.out;
  const ChildResult verified_json = ardvex({"--json", "verify", placeholder});
  EXPECT_EQ(verified_json.status, 1);
  EXPECT_EQ(json::parse(verified_json.out)["ok"], false) << verified_json.out;

  // A catalog whose card is not ready yet.
  const ardvex::testing::LibraryModel later{"tinylater",
                                            "v1",
                                            {},
                                            models::Category::chat,
                                            {{ardvex::testing::test_models_dir() / "tiny-qwen2.gguf"}},
                                            false,
                                            false,
                                            false};
  ASSERT_TRUE(ardvex::testing::install_model_library(std::span(&later, 1)).has_value());
  const std::string not_ready = ardvex::testing::library_model_id(later);
  refused_alike(not_ready, not_ready + " 暂不可下载（未就绪或已从目录移除：");
}

// `run` judges a catalog model's readiness as `list` and `download` do: one
// with a placeholder source, like one whose card is not ready, is being
// made, not waiting for a download that would refuse it.
TEST_F(LibraryProcess, RunOfAModelThatIsNotReadySaysItIsBeingMade) {
  const models::CatalogModel* gguf = nullptr;
  const models::CatalogModel* ocr = nullptr;
  for (const auto& m : models::builtin_catalog_models()) {
    if (!m.ready || m.companion || !models::has_placeholder_repo(m)) continue;
    if (!ocr && models::variant_has_ocr_blobs(m)) ocr = &m;
    if (!gguf && m.category == models::Category::chat && !models::variant_has_ocr_blobs(m)) gguf = &m;
  }
  ASSERT_NE(gguf, nullptr);
  ASSERT_NE(ocr, nullptr);
  const auto refused_as_being_made = [&](const std::string& id, const std::string& input) {
    SCOPED_TRACE(id);
    for (const bool yes : {false, true}) {
      std::vector<std::string> args{"run", id, input};
      if (yes) args.push_back("-y");
      const ChildResult ran = ardvex(args);
      EXPECT_EQ(ran.status, 1) << ran.out;
      EXPECT_NE(ran.err.find(id + " 正在制作中，暂不可用（"), std::string::npos) << ran.err;
      EXPECT_EQ(ran.err.find("尚未下载"), std::string::npos) << ran.err;
    }
  };
  const fs::path image = home_.path() / "page.png";
  std::ofstream(image) << "not read";
  refused_as_being_made(gguf->id, "hi");
  refused_as_being_made(ocr->id, image.string());
  const ChildResult listed = ardvex({"--json", "list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  for (const json& row : json::parse(listed.out)["models"]) {
    if (row["id"] == gguf->id || row["id"] == ocr->id) {
      EXPECT_EQ(row["ready"], false) << row["id"];
    }
  }

  // A catalog whose card is not ready yet.
  const ardvex::testing::LibraryModel later{"tinylater",
                                            "v1",
                                            {},
                                            models::Category::chat,
                                            {{ardvex::testing::test_models_dir() / "tiny-qwen2.gguf"}},
                                            false,
                                            false,
                                            false};
  ASSERT_TRUE(ardvex::testing::install_model_library(std::span(&later, 1)).has_value());
  refused_as_being_made(ardvex::testing::library_model_id(later), "hi");
}

TEST_F(LibraryProcess, FiltersAndSortsTheBuiltInCatalog) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(const json& models)> check;
  };
  const Case cases[] = {
      {{"--task", "embed"},
       [](const json& m) {
         ASSERT_FALSE(m.empty());
         for (const json& row : m)
           EXPECT_NE(std::find(row["tasks"].begin(), row["tasks"].end(), "embed"), row["tasks"].end());
       }},
      {{"--maturity", "frontier"},
       [](const json& m) {
         ASSERT_FALSE(m.empty());
         for (const json& row : m) EXPECT_EQ(row["frontier"], true);
       }},
      {{"--sort", "name"},
       [](const json& m) {
         ASSERT_EQ(m.size(), 148u);
         for (std::size_t i = 1; i < m.size(); ++i) {
           std::string a = m[i - 1]["id"], b = m[i]["id"];
           for (auto* s : {&a, &b})
             for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
           EXPECT_LE(a, b);
         }
       }},
      {{"--memory", "entry"},
       [](const json& m) {
         ASSERT_FALSE(m.empty());
         for (const json& row : m)
           EXPECT_TRUE(row["memoryTier"] == "entry" ||
                       (row["memoryTier"] == nullptr && row["moreTier"] == "entry"))
               << row["id"];
       }},
      {{"--installed", "yes"}, [](const json& m) { EXPECT_TRUE(m.empty()); }},
      {{"--view", "discover", "--installed", "no"}, [](const json& m) { EXPECT_EQ(m.size(), 148u); }},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--json", "list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ChildResult listed = ardvex(args);
    ASSERT_EQ(listed.status, 0) << listed.err;
    const json doc = json::parse(listed.out);
    EXPECT_EQ(doc["unavailableRoots"], json::array());
    c.check(doc["models"]);
  }

  const ChildResult empty = ardvex({"list", "--view", "library", "--installed", "no"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "精选模型库（筛选 0 项）：\n\n\n下载：ardvex download <短名>\n");
  const ChildResult bad = ardvex({"list", "--sort", "newest"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Error: 无效的 --sort「newest」（可选：added/params/size/name/popularity/fit）\n");
}

TEST_F(LibraryProcess, AbilitiesAndMigrateAnswerOnAnEmptyLibrary) {
  const ChildResult abilities = ardvex({"abilities", "--json"});
  ASSERT_EQ(abilities.status, 0) << abilities.err;
  const json doc = json::parse(abilities.out);
  ASSERT_EQ(doc["abilities"].size(), 6u);
  for (const json& row : doc["abilities"]) EXPECT_EQ(row["available"], false);
  const ChildResult text = ardvex({"abilities"});
  EXPECT_TRUE(text.out.starts_with(
      "本机能力矩阵（各能力本地能否服务 · 与 serve /v1/abilities 同源 · 离线零计费）："));

  const ChildResult migrated = ardvex({"migrate"});
  ASSERT_EQ(migrated.status, 0) << migrated.err;
  EXPECT_EQ(
      migrated.out,
      "本地存储优化完成：0 个已升级、0 个部分（重复占用下次自动清理）、0 个已是最新、0 个跳过、0 个失败。\n");
  const ChildResult json_migrated = ardvex({"--json", "migrate"});
  EXPECT_EQ(json_migrated.out,
            R"({"already":0,"failed":[],"fsUnsupported":false,"migrated":0,"partial":0,"skipped":0})"
            "\n");
}

// Three catalog models on the fake hub: a and b carry the same weights
// (one blob in the store), c other weights.
class LibraryHubProcess : public LibraryProcess {
 protected:
  void SetUp() override {
    const fs::path shared = ardvex::testing::test_models_dir() / "tiny-qwen2.gguf";
    const fs::path other = ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf";
    using ardvex::testing::LibraryModel;
    const std::vector<LibraryModel> library = {
        {"tinya", "v1", {}, models::Category::chat, {{shared}}, true, false, false},
        {"tinyb", "v1", {}, models::Category::chat, {{shared}}, true, false, false},
        {"tinyc", "v1", {}, models::Category::chat, {{other}}, true, false, false},
    };
    auto written = ardvex::testing::install_model_library(library);
    ASSERT_TRUE(written.has_value()) << written.error();
    for (const auto& [repo, file] : {std::pair{"tinya", shared}, {"tinyb", shared}, {"tinyc", other}}) {
      ardvex::testing::FakeFile served{file.filename().string(), 0, 1, true};
      served.source = file;
      hub_.add_repo(std::string("ardvex-tests/") + repo, {served});
    }
    auto digest = models::sha256_file(shared);
    ASSERT_TRUE(digest);
    shared_blob_ = models::blob_path_for(models_root(), digest->sha256);
  }
  ChildResult with_hub(const std::vector<std::string>& args) const {
    return ardvex(args, {{"ARDVEX_HF_ENDPOINT", hub_.hf_endpoint()},
                         {"ARDVEX_HF_MIRROR", hub_.hf_mirror()},
                         {"ARDVEX_MODELSCOPE_API", hub_.modelscope_api()}});
  }
  // With short retry waits, so a hub that keeps refusing fails a run quickly.
  ChildResult with_hub_quick_retries(const std::vector<std::string>& args) const {
    return ardvex(args, {{"ARDVEX_HF_ENDPOINT", hub_.hf_endpoint()},
                         {"ARDVEX_HF_MIRROR", hub_.hf_mirror()},
                         {"ARDVEX_MODELSCOPE_API", hub_.modelscope_api()},
                         {"ARDVEX_DOWNLOAD_RETRY_UNIT_MS", "5"}});
  }

  ardvex::testing::FakeHub hub_;
  fs::path shared_blob_;
};

TEST_F(LibraryHubProcess, DownloadsVerifiesListsAndRemovesOnlyUnsharedBlobs) {
  const ChildResult a = with_hub({"download", "tinya:v1"});
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, "✓ 已下载到 " + (models_root() / "tinya-v1").string() + "\n");
  // Standard error is a pipe here: whole lines, no redraws, no colour codes.
  EXPECT_NE(a.err.find("⬇ 下载中 100% · "), std::string::npos) << a.err;
  EXPECT_NE(a.err.find("\n🔍 校验中（完整性校验，请稍候）…\n"), std::string::npos) << a.err;
  EXPECT_EQ(a.err.find('\r'), std::string::npos) << a.err;
  EXPECT_EQ(a.err.find("\x1b["), std::string::npos) << a.err;

  const ChildResult b = with_hub({"download", "tinyb:v1"});
  ASSERT_EQ(b.status, 0) << b.err;
  // A download has a JSON document only with --check: --json alone is refused.
  const ChildResult refused = with_hub({"--json", "download", "tinyc:v1"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("`ardvex download` 只有加 --check 时才有 JSON 输出"), std::string::npos)
      << refused.err;
  const ChildResult c = with_hub({"download", "tinyc:v1"});
  ASSERT_EQ(c.status, 0) << c.err;

  const ChildResult verified = ardvex({"verify", "tinya:v1"});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.out, "✓ tinya-v1 完整性自检通过（1 文件 · 已下载，逐文件校验通过）\n");

  const ChildResult installed = ardvex({"--json", "list", "--installed", "yes"});
  ASSERT_EQ(installed.status, 0) << installed.err;
  const json rows = json::parse(installed.out)["models"];
  ASSERT_EQ(rows.size(), 3u);
  for (const json& row : rows) {
    EXPECT_EQ(row["installState"], "installed");
    EXPECT_EQ(row["storageRoot"], "builtin");
    EXPECT_EQ(row["storageDir"], (models_root() / row["id"].get<std::string>()).string());
    EXPECT_TRUE(row["installedAt"].is_number());
  }

  // A byte changed in place (the view file is the blob) fails verification.
  {
    std::fstream f(models_root() / "tinyc-v1" / "tiny-qwen2-brief.gguf",
                   std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(4096);
    const char original = static_cast<char>(f.get());
    f.seekp(4096);
    f.put(static_cast<char>(original ^ 0x5A));
  }
  const ChildResult broken = ardvex({"--json", "verify", "tinyc:v1"});
  EXPECT_EQ(broken.status, 1);
  const json report = json::parse(broken.out);
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["installed"], true);
  ASSERT_EQ(report["issues"].size(), 1u);
  EXPECT_TRUE(report["issues"][0].get<std::string>().starts_with("on-disk 逐文件校验失败: ")) << report;
  EXPECT_EQ(broken.err, "Error: 完整性自检未通过（1 处问题）\n");

  ASSERT_TRUE(fs::exists(shared_blob_));
  const ChildResult removed_a = ardvex({"rm", "tinya:v1"});
  ASSERT_EQ(removed_a.status, 0) << removed_a.err;
  EXPECT_EQ(removed_a.out, "✓ 已删除 tinya:v1\n");
  EXPECT_FALSE(fs::exists(models_root() / "tinya-v1"));
  EXPECT_TRUE(fs::exists(shared_blob_));  // tinyb still uses it
  const ChildResult removed_b = ardvex({"rm", "tinyb-v1"});
  ASSERT_EQ(removed_b.status, 0) << removed_b.err;
  EXPECT_FALSE(fs::exists(shared_blob_));
  EXPECT_TRUE(fs::exists(models_root() / "tinyc-v1" / "tiny-qwen2-brief.gguf"));

  const ChildResult after = ardvex({"verify", "tinya:v1"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, "✓ tinya-v1 完整性自检通过（1 文件 · 未下载，仅校验模型说明）\n");
  const ChildResult left = ardvex({"--json", "list", "--view", "library"});
  EXPECT_EQ(json::parse(left.out)["models"].size(), 1u);
}

// The built-in Phi-4-mini cards against a hub repository that holds the
// files under their real names (small stand-ins for the weights).
class PhiHubProcess : public LibraryProcess {
 protected:
  void SetUp() override {
    ardvex::testing::FakeFile q4{"Phi-4-mini-instruct-Q4_K_M.gguf", 0, 1, true};
    q4.source = ardvex::testing::test_models_dir() / "tiny-qwen2.gguf";
    hub_.add_repo("unsloth/Phi-4-mini-instruct-GGUF", {q4,
                                                       {"Phi-4-mini-instruct-Q6_K.gguf", 300'000, 6, true},
                                                       {"Phi-4-mini-instruct.Q8_0.gguf", 400'000, 8, true},
                                                       {"Phi-4-mini-instruct.BF16.gguf", 500'000, 16, true},
                                                       {"README.md", 2'000, 3, false}});
  }
  ChildResult with_hub(const std::vector<std::string>& args) const {
    return ardvex(args, {{"ARDVEX_HF_ENDPOINT", hub_.hf_endpoint()},
                         {"ARDVEX_HF_MIRROR", hub_.hf_mirror()},
                         {"ARDVEX_MODELSCOPE_API", hub_.modelscope_api()}});
  }

  ardvex::testing::FakeHub hub_;
};

TEST_F(PhiHubProcess, DownloadsTheCatalogFileByItsHubNameAndRefusesUnknownRepositories) {
  const ChildResult got = with_hub({"download", "phi-4-mini:3.8b-q4_k_m"});
  ASSERT_EQ(got.status, 0) << got.err;
  const fs::path view = models_root() / "Phi-4-mini-instruct-Q4_K_M";
  EXPECT_EQ(got.out, "✓ 已下载到 " + view.string() + "\n");
  EXPECT_TRUE(fs::is_regular_file(view / "Phi-4-mini-instruct-Q4_K_M.gguf"));
  EXPECT_FALSE(fs::exists(view / "Phi-4-mini-instruct.BF16.gguf"));
  const auto manifest = models::manifest_path_for(models_root(), "Phi-4-mini-instruct-Q4_K_M");
  ASSERT_TRUE(manifest);
  ASSERT_TRUE(fs::is_regular_file(*manifest));
  const json written = json::parse(std::ifstream(*manifest));
  const auto digest = models::sha256_file(view / "Phi-4-mini-instruct-Q4_K_M.gguf");
  ASSERT_TRUE(digest);
  EXPECT_NE(written.dump().find(digest->sha256), std::string::npos) << written.dump();
  // The hub's real size differs from the card's estimate; the pinned one counts.
  const json installed = json::parse(ardvex({"--json", "list", "--installed", "yes"}).out);
  ASSERT_EQ(installed["models"].size(), 1u) << installed.dump(2);
  EXPECT_EQ(installed["models"][0]["id"], "Phi-4-mini-instruct-Q4_K_M");
  EXPECT_EQ(ardvex({"verify", "phi-4-mini:3.8b-q4_k_m"}).status, 0);

  // The Q8_0 file's name has a dot before the label; the card names it so.
  const ChildResult q8 = with_hub({"download", "phi-4-mini:3.8b-q8_0"});
  ASSERT_EQ(q8.status, 0) << q8.err;
  EXPECT_TRUE(
      fs::is_regular_file(models_root() / "Phi-4-mini-instruct-Q8_0" / "Phi-4-mini-instruct.Q8_0.gguf"));

  const std::size_t requests = hub_.requests_seen();
  const ChildResult refused = with_hub({"download", "embeddinggemma:300m-q8_0"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("内置目录中 EmbeddingGemma-300M-Q8_0 的数据尚为占位值"), std::string::npos)
      << refused.err;
  EXPECT_EQ(hub_.requests_seen(), requests);
}

// The hub cuts every part of the model's transfer and then refuses, on the
// hub and on its mirror: the failed `download` keeps what arrived, and the
// next one fetches only the rest.
// A store marked as written by a newer format is read-only to this version:
// `download` and `import add` refuse with the text `serve` and `migrate`
// give, before anything is fetched or copied.
TEST_F(LibraryHubProcess, WritesIntoAStoreOfANewerFormatAreRefused) {
  fs::create_directories(models_root() / ".blobs");
  std::ofstream(models_root() / ".store-format") << "2";
  const std::string refusal =
      "此模型目录的内容寻址库格式为 v2，需更新版 ardvex 才能安全操作（本版支持到 v1）";
  const ChildResult migrated = ardvex({"migrate"});
  EXPECT_EQ(migrated.status, 1);
  EXPECT_NE(migrated.err.find(refusal), std::string::npos) << migrated.err;

  const ChildResult downloaded = with_hub({"download", "tinya:v1"});
  EXPECT_EQ(downloaded.status, 1) << downloaded.out;
  EXPECT_NE(downloaded.err.find(refusal), std::string::npos) << downloaded.err;
  EXPECT_TRUE(hub_.requests().empty());

  const fs::path source = home_.path() / "mine.gguf";
  fs::copy_file(ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf", source);
  const ChildResult imported = ardvex({"import", "add", source.string(), "--id", "mine"});
  EXPECT_EQ(imported.status, 1) << imported.out;
  EXPECT_NE(imported.err.find(refusal), std::string::npos) << imported.err;
  EXPECT_EQ(imported.out.find("已导入"), std::string::npos) << imported.out;

  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(models_root()))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{".blobs", ".store-format"}));
  EXPECT_TRUE(fs::is_empty(models_root() / ".blobs"));
  EXPECT_FALSE(fs::exists(home_.data_root() / "profiles" / "default" / "imported-models.json"));
}

// Every path under a models root but its lock files, in order.
std::vector<std::string> store_files(const fs::path& root) {
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), root).string();
    if (!relative.starts_with(".locks")) files.push_back(relative);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Removing a model or repairing its views changes the store as much as
// adding one does: in a store of a newer format both are refused and leave
// every file where it was.
TEST_F(LibraryHubProcess, RemovalAndRepairInAStoreOfANewerFormatAreRefused) {
  const fs::path source = home_.path() / "mine.gguf";
  fs::copy_file(ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf", source);
  const ChildResult imported = ardvex({"import", "add", source.string(), "--id", "mine"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  const fs::path view = models_root() / "mine" / "mine.gguf";
  ASSERT_TRUE(fs::is_regular_file(view));
  std::ofstream(models_root() / ".store-format", std::ios::trunc) << "2";
  const std::vector<std::string> before = store_files(models_root());
  const std::string refusal =
      "此模型目录的内容寻址库格式为 v2，需更新版 ardvex 才能安全操作（本版支持到 v1）";

  const ChildResult removed = ardvex({"rm", "mine", "-y"});
  EXPECT_EQ(removed.status, 1) << removed.out;
  EXPECT_NE(removed.err.find(refusal), std::string::npos) << removed.err;
  EXPECT_EQ(removed.out.find("已删除"), std::string::npos) << removed.out;
  EXPECT_EQ(store_files(models_root()), before);
  EXPECT_EQ(json::parse(ardvex({"import", "list", "--json"}).out)["models"].size(), 1u);

  fs::remove(view);
  const ChildResult repaired = ardvex({"doctor", "--repair"});
  EXPECT_EQ(repaired.status, 1) << repaired.out;
  EXPECT_NE(repaired.err.find(refusal), std::string::npos) << repaired.err;
  EXPECT_FALSE(fs::exists(view));

  // The format this version writes lets both through again.
  std::ofstream(models_root() / ".store-format", std::ios::trunc) << "1";
  ASSERT_EQ(ardvex({"doctor", "--repair"}).status, 0);
  EXPECT_TRUE(fs::is_regular_file(view));
  const ChildResult removed_now = ardvex({"rm", "mine", "-y"});
  EXPECT_EQ(removed_now.status, 0) << removed_now.err;
  EXPECT_FALSE(fs::exists(view));
}

TEST_F(LibraryHubProcess, ADownloadCutByTheHubResumesWithTheBytesItHas) {
  const std::uint64_t size = fs::file_size(ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf");
  constexpr std::uint64_t part = 32u << 20;
  const int parts = static_cast<int>((size + part - 1) / part);
  ASSERT_GT(parts, 1);
  constexpr std::uint64_t cut_after = 8u << 20;
  using ardvex::testing::FakeFaultKind;
  hub_.add_fault({.kind = FakeFaultKind::DropAfter, .skip = 1, .times = parts, .after = cut_after});
  hub_.add_fault({.kind = FakeFaultKind::Status, .skip = 1, .times = -1, .status = 503});
  const ChildResult cut = with_hub_quick_retries({"download", "tinyc:v1"});
  ASSERT_EQ(cut.status, 1) << cut.err;

  hub_.clear_faults();
  hub_.clear_requests();
  const ChildResult resumed = with_hub_quick_retries({"download", "tinyc:v1"});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(hub_.file_bytes_sent(), size - static_cast<std::uint64_t>(parts) * cut_after);
  const ChildResult verified = ardvex({"verify", "tinyc:v1"});
  EXPECT_EQ(verified.status, 0) << verified.err;
}

// With no hub answering, the download says so once: that the hub could not
// be reached and that `download` resumes, with no warnings before it and
// nothing about the catalog's placeholders.
TEST_F(LibraryHubProcess, AnUnreachableHubIsSaidOnce) {
  const std::string nowhere = fmt::format("http://127.0.0.1:{}", ardvex::testing::unused_loopback_port());
  const std::map<std::string, std::optional<std::string>> env = {
      {"ARDVEX_HF_ENDPOINT", nowhere + "/hf"},
      {"ARDVEX_HF_MIRROR", nowhere + "/mirror"},
      {"ARDVEX_MODELSCOPE_API", nowhere + "/ms/api/v1/models"}};
  const std::string said =
      "连不上模型下载站（试了 1 个下载源，都无法连接）。请检查网络或代理后重新运行 `ardvex download "
      "tinyc-v1`，已下载的部分会接着续传。\n源 ardvex-tests/tinyc：";
  const ChildResult plain = ardvex({"download", "tinyc:v1"}, env);
  EXPECT_EQ(plain.status, 1);
  EXPECT_TRUE(plain.err.find(said) != std::string::npos) << plain.err;

  // A placeholder digest makes the download list the hub first, to pin it.
  auto file = models::read_cached_catalog_file();
  ASSERT_TRUE(file.has_value());
  for (auto& family : file->families)
    for (auto& variant : family.variants)
      for (auto& blob : variant.expected_blobs)
        blob.sha256 = std::string(models::kPlaceholderDigestPrefix) + blob.sha256.substr(32);
  ASSERT_TRUE(models::write_cached_catalog(models::catalog_file_to_json(*file)).has_value());
  const ChildResult pinned = ardvex({"download", "tinyc:v1"}, env);
  EXPECT_EQ(pinned.status, 1);
  EXPECT_TRUE(pinned.err.starts_with("Error: " + said)) << pinned.err;

  for (const ChildResult* run : {&plain, &pinned}) {
    EXPECT_EQ(run->err.find("WARN"), std::string::npos) << run->err;
    EXPECT_EQ(run->err.find("占位"), std::string::npos) << run->err;
    EXPECT_EQ(run->err.find("Error:"), run->err.rfind("Error:")) << run->err;
  }
}

// The notice that the download moves to the other endpoint starts on its
// own line, not at the end of the progress line it interrupts.
TEST_F(LibraryHubProcess, TheEndpointFallbackNoticeStartsOnItsOwnLine) {
  using ardvex::testing::FakeFaultKind;
  // The mirror answers the endpoint race late, so the hub goes first; a slow
  // hub draws the progress line before it cuts the transfer and refuses.
  hub_.add_fault({.kind = FakeFaultKind::StallAfter,
                  .endpoint = "mirror",
                  .listing = true,
                  .times = 1,
                  .stall = std::chrono::milliseconds(4000)});
  hub_.add_fault(
      {.kind = FakeFaultKind::DropAfter, .endpoint = "hf", .skip = 1, .times = 3, .after = 1u << 20});
  hub_.add_fault({.kind = FakeFaultKind::Status, .endpoint = "hf", .skip = 1, .times = -1, .status = 503});
  hub_.set_chunk_delay(std::chrono::milliseconds(400));
  // Full speed again once the mirror takes over.
  std::atomic<bool> over{false};
  std::thread speed_up([&] {
    while (!over) {
      const auto seen = hub_.requests();
      if (std::any_of(seen.begin(), seen.end(),
                      [](const auto& r) { return r.endpoint == "mirror" && r.kind == "file"; })) {
        hub_.set_chunk_delay(std::chrono::milliseconds(0));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const ChildResult got = with_hub_quick_retries({"download", "tinyc:v1"});
  over = true;
  speed_up.join();
  ASSERT_EQ(got.status, 0) << got.err;
  const std::string notice = "从 " + hub_.hf_endpoint() + " 下载失败（";
  const auto at = got.err.find(notice);
  ASSERT_NE(at, std::string::npos) << got.err;
  ASSERT_GT(at, 0u);
  EXPECT_EQ(got.err[at - 1], '\n') << got.err;
  EXPECT_NE(got.err.rfind("⬇ 下载中 ", at), std::string::npos) << got.err;  // a progress line came first
  EXPECT_EQ(got.err.find('\r'), std::string::npos) << got.err;
}

// A catalog entry whose digest is still a placeholder and whose size is an
// estimate: after the download pinned the hub's values, every command
// counts the model as installed.
TEST_F(LibraryHubProcess, APinnedDownloadIsInstalledForEveryCommand) {
  auto file = models::read_cached_catalog_file();
  ASSERT_TRUE(file.has_value());
  for (auto& family : file->families)
    for (auto& variant : family.variants)
      for (auto& blob : variant.expected_blobs) {
        blob.sha256 = std::string(models::kPlaceholderDigestPrefix) + blob.sha256.substr(32);
        blob.size = 2'000'000'000;  // an estimate
      }
  ASSERT_TRUE(models::write_cached_catalog(models::catalog_file_to_json(*file)).has_value());

  const ChildResult downloaded = with_hub({"download", "tinyc:v1"});
  ASSERT_EQ(downloaded.status, 0) << downloaded.err;

  const ChildResult installed = ardvex({"--json", "list", "--installed", "yes"});
  ASSERT_EQ(installed.status, 0) << installed.err;
  const json rows = json::parse(installed.out)["models"];
  ASSERT_EQ(rows.size(), 1u) << installed.out;
  EXPECT_EQ(rows[0]["id"], "tinyc-v1");
  // The size of what was installed, not the catalog's estimate.
  EXPECT_EQ(rows[0]["size_bytes"],
            fs::file_size(ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf"));

  const ChildResult verified = ardvex({"verify", "tinyc:v1"});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.out, "✓ tinyc-v1 完整性自检通过（1 文件 · 已下载，逐文件校验通过）\n");

  {
    serve::testing::ServeProcess server(home_.path());
    ASSERT_TRUE(server.wait_serving()) << server.stderr_text();
    httplib::Client client("127.0.0.1", server.port());
    const httplib::Headers auth{{"Authorization", "Bearer " + std::string(fallback_api_key())}};
    auto res = client.Get("/v1/models", auth);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    bool listed = false;
    const json models = json::parse(res->body);
    for (const json& m : models["data"]) listed = listed || m["id"].get<std::string>().starts_with("tinyc");
    EXPECT_TRUE(listed) << res->body;
  }

  fs::remove(models_root() / "tinyc-v1" / "tiny-qwen2-brief.gguf");
  const ChildResult checked = ardvex({"--json", "doctor"});
  EXPECT_EQ(checked.status, 1);
  const json doc = json::parse(checked.out);
  ASSERT_EQ(doc["models"].size(), 1u) << checked.out;
  const json& missing = doc["models"][0]["missingBlobs"][0];
  EXPECT_EQ(missing["size"], fs::file_size(ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf"));
  EXPECT_EQ(missing["inStore"], true);
  EXPECT_EQ(doc["models"][0]["selfHealable"], true);

  // Offline, with the view healed, the model runs without a download.
  ASSERT_EQ(ardvex({"doctor", "--repair"}).status, 0);
  const ChildResult run =
      ardvex({"run", "tinyc:v1", "hi"}, {{"ARDVEX_HF_ENDPOINT", "http://127.0.0.1:9"},
                                         {"ARDVEX_HF_MIRROR", "http://127.0.0.1:9"},
                                         {"ARDVEX_MODELSCOPE_API", "http://127.0.0.1:9"}});
  EXPECT_EQ(run.status, 0) << run.err;
}

// Everything under the models root except the lock files and the view of
// other models: what a removed model must not leave behind.
std::vector<std::string> store_leftovers(const fs::path& root) {
  std::vector<std::string> left;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), root).string();
    // The store's own format marker, written with its first blob.
    if (relative.starts_with(".locks") || relative == ".store-format") continue;
    if (it->is_directory() && (relative == ".blobs" || relative == ".manifests")) continue;
    left.push_back(relative);
  }
  std::sort(left.begin(), left.end());
  return left;
}

// The states a kill -9 leaves at each step of a download's ingest: whatever
// the step, `list`, `verify` and `doctor` agree on whether the model is
// installed, `doctor --repair` changes no verdict, `doctor --orphans` names a
// crashed placement's temporary copy, `run` gets the model installed, and
// `rm` then leaves nothing on disk.
TEST_F(LibraryHubProcess, EveryCrashStateOfAnInstallIsJudgedAlikeAndRemovedWhole) {
  const fs::path model = ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf";
  const std::string digest = models::sha256_file(model)->sha256;
  const fs::path blob = models::blob_path_for(models_root(), digest);
  const fs::path root = models_root();
  const fs::path staging = root / "tinyc-v1.downloading";
  const fs::path temp = root / ".blobs" / (".sha256-" + digest + ".tmp.999999.0");
  const fs::path view = root / "tinyc-v1" / "tiny-qwen2-brief.gguf";
  const fs::path view_temp = root / "tinyc-v1" / ".tiny-qwen2-brief.gguf.tmp.999999.0";
  enum Step { Marker, BlobTemp, Blob, ViewTemp, View, Manifest };
  struct Case {
    const char* what;
    Step step;
  };
  const Case cases[] = {{"pending marker written", Marker},
                        {"blob temp linked", BlobTemp},
                        {"blob placed", Blob},
                        {"view temp linked", ViewTemp},
                        {"view made", View},
                        {"manifest written", Manifest}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(staging);
    fs::copy_file(model, staging / "tiny-qwen2-brief.gguf");
    std::ofstream(root / "tinyc-v1.downloading.g0.source") << "huggingface\tardvex-tests/tinyc";
    fs::create_directories(root / ".manifests");
    std::ofstream(root / ".manifests" / ".pending.tinyc-v1") << digest << "\n";
    fs::create_directories(root / ".blobs");
    if (c.step == BlobTemp) fs::create_hard_link(staging / "tiny-qwen2-brief.gguf", temp);
    if (c.step >= Blob) fs::create_hard_link(staging / "tiny-qwen2-brief.gguf", blob);
    if (c.step >= ViewTemp) fs::create_directories(view.parent_path());
    if (c.step == ViewTemp) fs::create_hard_link(blob, view_temp);
    if (c.step >= View) fs::create_hard_link(blob, view);
    if (c.step == Manifest) {
      models::ExpectedBlob expected{"tiny-qwen2-brief.gguf",
                                    digest,
                                    fs::file_size(model),
                                    models::Necessity::required,
                                    models::Consumer::llamacpp_weights,
                                    {},
                                    std::nullopt};
      auto manifest = models::manifest_from_expected_blobs("tinyc-v1", std::vector{expected});
      ASSERT_TRUE(manifest);
      ASSERT_TRUE(models::write_manifest_file(*manifest, root / ".manifests" / "tinyc-v1.json"));
    }
    const bool installed = c.step == Manifest;

    const json listed = json::parse(ardvex({"--json", "list", "--installed", "yes"}).out);
    EXPECT_EQ(listed["models"].size(), installed ? 1u : 0u) << listed;
    const json verified = json::parse(ardvex({"--json", "verify", "tinyc:v1"}).out);
    EXPECT_EQ(verified["installed"], installed) << verified;
    EXPECT_EQ(verified["ok"], true) << verified;
    const ChildResult doctor = ardvex({"--json", "doctor", "--orphans"});
    EXPECT_EQ(doctor.status, 0) << doctor.out << doctor.err;
    const json report = json::parse(doctor.out);
    EXPECT_EQ(report["models"].size(), installed ? 1u : 0u) << report;
    if (c.step == BlobTemp) {
      ASSERT_EQ(report["orphans"].size(), 1u) << report;
      EXPECT_EQ(report["orphans"][0]["digest"], digest);
    }
    const ChildResult repaired = ardvex({"--json", "doctor", "--repair"});
    EXPECT_EQ(repaired.status, 0) << repaired.out << repaired.err;
    const json outcome = json::parse(repaired.out);
    EXPECT_EQ(outcome["healed"].size() + outcome["failed"].size() + outcome["remaining"].size(), 0u)
        << outcome;
    EXPECT_EQ(json::parse(ardvex({"--json", "verify", "tinyc:v1"}).out)["installed"], installed);

    const ChildResult run = ardvex({"run", "tinyc:v1", "hi"});
    EXPECT_EQ(run.status, installed ? 0 : 1) << run.err;
    if (!installed) {
      EXPECT_EQ(run.err, "Error: tinyc-v1 尚未下载。先运行 `ardvex download tinyc-v1`，或加 -y 自动下载\n");
      // A new download settles what the crash left, from the files at hand.
      const ChildResult downloaded = with_hub({"download", "tinyc:v1"});
      EXPECT_EQ(downloaded.status, 0) << downloaded.err;
    }
    EXPECT_EQ(json::parse(ardvex({"--json", "list", "--installed", "yes"}).out)["models"].size(), 1u);
    EXPECT_EQ(json::parse(ardvex({"--json", "verify", "tinyc:v1"}).out)["ok"], true);
    const ChildResult removed = ardvex({"rm", "tinyc:v1"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(store_leftovers(root), std::vector<std::string>{});
  }
}

// A download killed in the middle of a transfer, never resumed: `rm` takes
// its staging folder, notes and marker, and nothing stays.
TEST_F(LibraryHubProcess, AKilledDownloadLeavesNothingOnceRemoved) {
  hub_.add_fault({.kind = ardvex::testing::FakeFaultKind::StallAfter,
                  .times = -1,
                  .after = 4096,
                  .stall = std::chrono::milliseconds(5000)});
  platform::SpawnOptions options;
  options.program = serve::testing::ardvex_program();
  options.args = {"download", "tinyc:v1"};
  options.env = {{"HOME", home_.path().string()},        {"ARDVEX_PARENT_PID", std::nullopt},
                 {"ARDVEX_MODELS_DIR", std::nullopt},    {"ARDVEX_HF_ENDPOINT", hub_.hf_endpoint()},
                 {"ARDVEX_HF_MIRROR", hub_.hf_mirror()}, {"ARDVEX_MODELSCOPE_API", hub_.modelscope_api()}};
  options.stderr_mode = platform::StdStream::Null;
  options.stdout_mode = platform::StdStream::Null;
  auto child = platform::ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  const fs::path partial = models_root() / "tinyc-v1.downloading" / "tiny-qwen2-brief.gguf";
  // A guard, not a timing: the stalled transfer keeps the partial file there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!fs::exists(partial) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  child->kill();
  child->wait();
  ASSERT_TRUE(fs::exists(partial));
  EXPECT_TRUE(fs::exists(models_root() / ".manifests" / ".pending.tinyc-v1"));

  EXPECT_EQ(json::parse(ardvex({"--json", "verify", "tinyc:v1"}).out)["installed"], false);
  EXPECT_EQ(json::parse(ardvex({"--json", "list", "--installed", "yes"}).out)["models"].size(), 0u);
  const ChildResult removed = ardvex({"rm", "tinyc:v1"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(store_leftovers(models_root()), std::vector<std::string>{});
}

TEST_F(LibraryProcess, RemoveRefusesAnEmbeddingModelThatKnowledgeBasesUse) {
  ardvex::testing::TempDir notes("notes"), papers("papers");
  {
    auto store = kb::open_kb_store();
    ASSERT_TRUE(store) << store.error().context;
    ASSERT_TRUE(kb::register_kb_folder(*store, notes.path()));
    ASSERT_TRUE(kb::register_kb_folder(*store, papers.path()));
  }
  const std::string expected = "Error: 「" + std::string(kb::kDefaultEmbedModel) +
                               "」还被 2 个知识库使用，请先删除这些知识库再删模型：" +
                               notes.path().filename().string() + "、" + papers.path().filename().string() +
                               "\n";
  const ChildResult refused = ardvex({"rm", std::string(kb::kDefaultEmbedModel)});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, expected);

  // A knowledge base that cannot be read stops the removal too.
  const fs::path db = home_.data_root() / "profiles" / "default" / "ardvex.sqlite";
  ASSERT_TRUE(fs::exists(db));
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(db.string() + suffix);
  std::ofstream(db, std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
  const ChildResult unreadable = ardvex({"rm", "some-imported-model"});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_TRUE(unreadable.err.starts_with("Error: 无法读取知识库（")) << unreadable.err;
  EXPECT_NE(unreadable.err.find("），为防误删向量模型致知识库失效，已暂停删除"), std::string::npos)
      << unreadable.err;
}

// The cloud feed: a catalog document at /catalog, counted.
class CatalogFeedProcess : public LibraryProcess {
 protected:
  void SetUp() override {
    server_ = std::make_unique<serve::testing::ServerThread>([this](httplib::Server& s) {
      s.Get("/catalog", [this](const httplib::Request&, httplib::Response& res) {
        ++requests_;
        std::lock_guard lock(mutex_);
        res.set_content(body_, "application/json");
      });
    });
  }
  void serve_body(std::string body) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
  }
  ChildResult with_cloud(const std::vector<std::string>& args) const {
    return ardvex(args, {{"ARDVEX_CLOUD_URL", "http://127.0.0.1:" + std::to_string(server_->port()) + "/"}});
  }
  static std::string feed_document(std::int64_t version) {
    models::Variant v;
    v.id = "2b-q8_0";
    v.tier = "2b";
    v.params = "2B";
    v.sources = {{"huggingface", "owner/repo"}};
    v.ready = true;
    v.min_mac_gb = 8;
    models::Family family{"feedfam", {models::Category::chat}, "2b-q8_0", "from the feed", {}, std::nullopt,
                          {}};
    family.variants = {v};
    return models::catalog_file_to_json(models::CatalogFile{version, {family}, {}});
  }

  std::unique_ptr<serve::testing::ServerThread> server_;
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::string body_;
};

TEST_F(CatalogFeedProcess, RefreshWritesTheCacheAndAsksAgainAfterARejectedFeed) {
  serve_body("{\"families\": 3}");
  const ChildResult rejected = with_cloud({"--json", "list", "--refresh"});
  ASSERT_EQ(rejected.status, 0) << rejected.err;
  EXPECT_EQ(json::parse(rejected.out)["models"].size(), 148u);
  EXPECT_EQ(requests_.load(), 1);
  EXPECT_FALSE(fs::exists(home_.data_root() / "catalog.json"));
  EXPECT_TRUE(rejected.err.starts_with("提示：精选清单刷新跳过：")) << rejected.err;
  EXPECT_TRUE(rejected.err.ends_with("（本次沿用本地清单）\n")) << rejected.err;

  // A refresh asked for by name asks the feed again at once.
  const ChildResult again = with_cloud({"list", "--refresh"});
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(requests_.load(), 2);
  EXPECT_TRUE(again.err.starts_with("提示：精选清单刷新跳过：")) << again.err;

  serve_body(feed_document(models::builtin_catalog_version()));
  const ChildResult refreshed = with_cloud({"--json", "list", "--refresh"});
  ASSERT_EQ(refreshed.status, 0) << refreshed.err;
  EXPECT_EQ(refreshed.err, "");
  EXPECT_EQ(requests_.load(), 3);
  EXPECT_TRUE(fs::exists(home_.data_root() / "catalog.json"));
  const json rows = json::parse(refreshed.out)["models"];
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const json& r) {
    return r["note"] == "from the feed";
  })) << refreshed.out.substr(0, 400);
}

TEST_F(CatalogFeedProcess, RefusesAnAddressThatIsNotHttpsOrLocal) {
  serve_body(feed_document(models::builtin_catalog_version()));
  const ChildResult listed = ardvex({"list", "--refresh"}, {{"ARDVEX_CLOUD_URL", "http://example.invalid"}});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(requests_.load(), 0);
  EXPECT_FALSE(fs::exists(home_.data_root() / "catalog.json"));
}

TEST_F(CatalogFeedProcess, ServeRefreshesTheCatalogBesideItsStart) {
  serve_body(feed_document(models::builtin_catalog_version()));
  // The server inherits this process's environment; TempHome restores it.
  ::setenv("ARDVEX_CLOUD_URL", ("http://127.0.0.1:" + std::to_string(server_->port())).c_str(), 1);
  serve::testing::ServeProcess served(home_.path());
  ASSERT_TRUE(served.wait_serving()) << served.stderr_text();
  EXPECT_TRUE(serve::testing::eventually([&] { return fs::exists(home_.data_root() / "catalog.json"); }))
      << served.stderr_text();
  EXPECT_EQ(requests_.load(), 1);
}

}  // namespace
}  // namespace ardvex::cli

// The model directory over a real catalog file, a real store and real
// registry files in a private HOME. Each test runs in a process of its own,
// so each one's catalog is the one it wrote.
#include "engine/resolution/store_directory.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "ardvex/common/config.hpp"
#include "ardvex/common/data_root.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/models/models_root.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/resolve.hpp"

namespace ardvex::resolution {
namespace {

namespace fs = std::filesystem;
using testing::LibraryFile;
using testing::LibraryModel;

fs::path tiny_embed_model() {
  return testing::test_models_dir() / "tiny-bert.gguf";
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct ServeStoreDirectory : ::testing::Test {
  void SetUp() override {
    Config config = default_config();
    config.memory_guard = "off";
    ASSERT_TRUE(save_config(config).has_value());
  }
  void install(const std::vector<LibraryModel>& library) {
    auto done = testing::install_model_library(library);
    ASSERT_TRUE(done.has_value()) << done.error();
  }
  LibraryModel chat{"tinychat", "v1", {"Tiny-Chat"}, models::Category::chat, {{testing::tiny_chat_model()}}};
  LibraryModel embed{"tinyembed", "v1",  {},   models::Category::embed, {{tiny_embed_model()}},
                     true,        false, false};
  LibraryModel draft{"tinydraft", "v1", {}, models::Category::chat, {{testing::tiny_chat_model()}}, false};
  testing::TempHome home;
};

TEST_F(ServeStoreDirectory, FindsCatalogModelsByIdRunIdAndAliasIgnoringCase) {
  install({chat, embed, draft});
  StoreModelDirectory dir;
  struct Case {
    std::string name;
    std::optional<std::string> run_id;
  };
  const Case cases[] = {
      {"Tiny-Chat", "tinychat:v1"},     {"tiny-chat", "tinychat:v1"},
      {"tinychat:v1", "tinychat:v1"},   {"TINYCHAT:V1", "tinychat:v1"},
      {"tinyembed-v1", "tinyembed:v1"}, {"tinyembed:v1", "tinyembed:v1"},
      {"tinychat", "tinychat:v1"},      {"tinychat-v2", std::nullopt},
      {"qwen3-0.6b", std::nullopt},     {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = dir.find_catalog_model(c.name);
    EXPECT_EQ(found ? std::optional<std::string>(found->run_id) : std::nullopt, c.run_id) << c.name;
  }
  const auto entry = dir.find_catalog_model("tiny-chat");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->id, "Tiny-Chat");
  EXPECT_EQ(entry->category, Category::Chat);
  EXPECT_TRUE(entry->ready);
  EXPECT_FALSE(entry->companion || entry->accepts_images || entry->is_asr || entry->is_onnx_ocr);
  EXPECT_EQ(entry->expected_bytes, fs::file_size(testing::tiny_chat_model()));
  EXPECT_FALSE(entry->engine_too_old);

  // The accepted cached catalog is this process's whole list, in its order.
  std::vector<std::string> listed;
  for (const auto& e : dir.builtin_catalog_models()) listed.push_back(e.run_id);
  EXPECT_EQ(listed, (std::vector<std::string>{"tinychat:v1", "tinyembed:v1", "tinydraft:v1"}));
}

TEST_F(ServeStoreDirectory, ReadsInstalledStateAndWeightsFromTheStoreOnEveryCall) {
  install({chat, embed, draft});
  StoreModelDirectory dir;
  for (const char* name : {"tinychat:v1", "Tiny-Chat", "tiny-chat"}) {
    EXPECT_TRUE(dir.is_model_installed(name)) << name;
  }
  EXPECT_FALSE(dir.is_model_installed("tinyembed:v1"));
  EXPECT_FALSE(dir.is_model_installed("nothing-here"));
  // Asked as one list, the answers are the same, in the same order.
  const std::vector<std::string> listed = {"tinyembed:v1", "tinychat:v1", "nothing-here", "Tiny-Chat"};
  EXPECT_EQ(dir.are_models_installed(listed), (std::vector<bool>{false, true, false, true}));

  const auto weights = dir.find_local_gguf("tinychat:v1");
  ASSERT_TRUE(weights);
  EXPECT_EQ(weights->filename(), "tiny-qwen2.gguf");
  EXPECT_EQ(fs::file_size(*weights), fs::file_size(testing::tiny_chat_model()));
  EXPECT_TRUE(weights->string().starts_with(models::resolve_models_root().string())) << weights->string();
  EXPECT_EQ(dir.find_local_gguf("Tiny-Chat"), weights);
  EXPECT_FALSE(dir.find_local_gguf("tinyembed:v1"));
  // Names that are not model names never reach the store.
  EXPECT_FALSE(dir.find_local_gguf("../models/Tiny-Chat"));

  // The weights go away: the next question sees it.
  fs::remove(*weights);
  EXPECT_FALSE(dir.is_model_installed("tinychat:v1"));
  EXPECT_EQ(dir.are_models_installed(listed), (std::vector<bool>{false, false, false, false}));
  EXPECT_FALSE(dir.find_local_gguf("tinychat:v1"));
}

TEST_F(ServeStoreDirectory, ResolvesModelArgumentsAndFetchesFromTheHub) {
  LibraryModel sketch{"tinysketch", "v1",  {},   models::Category::chat, {{testing::tiny_chat_model()}},
                      false,        false, false};
  install({chat, embed, draft, sketch});
  StoreModelDirectory dir;
  const auto installed = dir.find_local_gguf("tinychat:v1");
  ASSERT_TRUE(installed);
  const auto draft_weights = dir.find_local_gguf("tinydraft:v1");  // installed, though not ready
  ASSERT_TRUE(draft_weights);

  struct Case {
    std::string name;
    std::optional<fs::path> path;              // resolved weights
    std::optional<std::string> not_installed;  // run id of the catalog entry to fetch
    std::string error;
  };
  const std::string tiny = testing::tiny_chat_model().string();
  const Case cases[] = {
      {tiny, fs::path(tiny), {}, ""},
      {"tiny-chat", *installed, {}, ""},
      {"TINYCHAT:V1", *installed, {}, ""},
      {"tinydraft:v1", *draft_weights, {}, ""},
      {"tinyembed:v1", {}, "tinyembed:v1", ""},
      {"tinysketch:v1", {}, {}, "tinysketch-v1 正在制作中，暂不可用（）"},
      {"no-such-model", {}, {}, "未知模型: no-such-model（`ardvex list` 查看精选库；或直接给 .gguf 路径）"},
      {"/nowhere/m.gguf", {}, {}, "模型文件不存在：/nowhere/m.gguf"},
      {"../tiny-chat", {}, {}, "模型文件不存在：../tiny-chat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto resolved = dir.resolve_model_argument(c.name);
    if (!c.error.empty()) {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error(), c.error);
      continue;
    }
    ASSERT_TRUE(resolved) << resolved.error();
    if (c.path) {
      ASSERT_TRUE(std::holds_alternative<fs::path>(*resolved));
      EXPECT_EQ(std::get<fs::path>(*resolved), *c.path);
    } else {
      ASSERT_TRUE(std::holds_alternative<NotInstalled>(*resolved));
      const CatalogEntry& entry = std::get<NotInstalled>(*resolved).entry;
      EXPECT_EQ(entry.run_id, *c.not_installed);
      // Fetching downloads from the hub, which this HOME points at a closed port.
      const std::string failed = entry.id + " 部件组 0 下载失败";
      EXPECT_TRUE(dir.fetch_and_locate_weights(entry).error().starts_with(failed));
      EXPECT_TRUE(dir.fetch_model(entry).error().starts_with(failed));
    }
  }
  // A model stored under a plain folder name, not in the catalog.
  write_file(models::resolve_models_root() / "my-local" / "w.gguf", "GGUF");
  const auto local = dir.resolve_model_argument("my-local");
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ(std::get<fs::path>(*local), models::resolve_models_root() / "my-local" / "w.gguf");
}

TEST_F(ServeStoreDirectory, DefaultsPreferTheFirstInstalledModelOfTheTask) {
  LibraryModel later{"tinylater", "v1",  {},   models::Category::chat, {{testing::tiny_chat_model()}},
                     true,        false, false};
  install({later, chat, embed});
  StoreModelDirectory dir;
  EXPECT_EQ(dir.default_catalog_model_for_task(Category::Chat), "tinychat:v1");
  EXPECT_EQ(dir.default_catalog_model_for_task(Category::Embed), "tinyembed:v1");  // none installed
  EXPECT_EQ(dir.default_catalog_model_for_task(Category::Ocr), std::nullopt);
  EXPECT_EQ(dir.default_catalog_model_for_task(Category::Other), std::nullopt);

  // With no model of the task in the catalog, the worker names the task.
  auto none = serve::default_model_for_task(dir, "ocr", std::nullopt, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "本机暂无OCR模型——请先在 ardvex 下载/加载一个，或在请求里指定模型名");
  EXPECT_TRUE(none.error().bad_request);
  // A configured default the catalog knows wins.
  Config config = default_config();
  config.memory_guard = "off";
  config.default_models["chat"] = "tinylater:v1";
  ASSERT_TRUE(save_config(config).has_value());
  EXPECT_EQ(serve::default_model_for_task(dir, "chat", std::nullopt, std::nullopt).value(), "tinylater:v1");
}

TEST_F(ServeStoreDirectory, LooksUpFineTunedAndImportedModelsInTheProfileRegistries) {
  LibraryModel vision{
      "tinyvis",
      "v1",
      {"Tiny-Vis"},
      models::Category::chat,
      {{testing::tiny_chat_model()}, {tiny_embed_model(), models::Consumer::llamacpp_mmproj}}};
  install({chat, vision});
  StoreModelDirectory dir;
  const auto profile = resolve_active_profile_dir();
  ASSERT_TRUE(profile);
  const fs::path custom_file = models::resolve_models_root() / "my-ft" / "model.gguf";
  write_file(custom_file, "GGUF fine-tuned");
  write_file(*profile / "custom-models.json",
             R"({"version":1,"models":[{"id":"my-ft","name":"我的模型","recipe_id":"r","base_id":"Tiny-Vis",)"
             R"("job_id":"j","gguf":"model.gguf","sha256":"","bytes":15,"created_at":"2026-01-01"}]})");
  testing::TempDir elsewhere;
  const fs::path imported_file = elsewhere.path() / "imported.gguf";
  write_file(imported_file, "GGUF imported");
  write_file(*profile / "imported-models.json",
             R"({"version":1,"models":[{"id":"imp-1","name":"imp","source":"本地文件","quant":"Q8_0",)"
             R"("category":"embed","gguf_path":")" +
                 imported_file.string() + R"(","sha256":"","bytes":13,"imported_at":1}]})");

  const auto custom = dir.lookup_custom_model("my-ft");
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->base_id, "Tiny-Vis");
  EXPECT_EQ(custom->gguf_path, custom_file);
  EXPECT_EQ(dir.lookup_custom_model(custom_file.string())->id, "my-ft");  // by the same file
  const auto imported = dir.lookup_imported_model("imp-1");
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->path, imported_file);
  EXPECT_EQ(imported->category, "embed");
  EXPECT_FALSE(dir.lookup_imported_model("my-ft"));
  EXPECT_EQ(std::get<fs::path>(dir.resolve_model_argument("my-ft").value()), custom_file);
  EXPECT_EQ(std::get<fs::path>(dir.resolve_model_argument("imp-1").value()), imported_file);
  ASSERT_TRUE(dir.load_custom_models());
  EXPECT_EQ(dir.load_custom_models()->size(), 1u);

  // Projectors: the vision model's own, and through it the fine-tune's base.
  const auto entry = dir.find_catalog_model("tinyvis:v1");
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->accepts_images);
  const auto projector = dir.locate_model_projector("tinyvis:v1", std::nullopt);
  ASSERT_TRUE(projector);
  EXPECT_EQ(projector->filename(), "tiny-bert.gguf");
  EXPECT_EQ(dir.locate_model_projector("my-ft", std::string_view("Tiny-Vis")), projector);
  EXPECT_FALSE(dir.locate_model_projector("my-ft", std::nullopt));
  EXPECT_FALSE(dir.locate_model_projector("tinychat:v1", std::nullopt));
  // An uncatalogued store folder with a projector file.
  write_file(models::resolve_models_root() / "side" / "mmproj-side.gguf", "p");
  EXPECT_TRUE(dir.model_dir_has_projector("side"));
  EXPECT_FALSE(dir.model_dir_has_projector("my-ft"));
  EXPECT_FALSE(dir.model_dir_has_projector("tinyvis:v1"));  // the catalog decides for its models
  EXPECT_FALSE(dir.model_dir_has_projector("../models/side"));

  // A damaged registry is reported by the loader.
  write_file(*profile / "custom-models.json", "{ not json");
  const auto damaged = dir.load_custom_models();
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().starts_with("自定义模型注册表损坏（请检查或删除）：")) << damaged.error();
}

TEST_F(ServeStoreDirectory, RelocationRecordsBlockTheirModelAndAnyDoubt) {
  install({chat, embed});
  StoreModelDirectory dir;
  const fs::path migrations = resolve_data_root() / "migrations";
  const std::string txn(32, 'a');
  const auto record = [&](const std::string& model, const std::string& id_in_body, int schema) {
    return fmt::format(R"({{"schema":{},"txn_id":"{}","model_id":"{}","src_root":"builtin","dst_root":"n1",)"
                       R"("src_digests":[],"state":"ingesting","owner_pid":1}})",
                       schema, id_in_body, model);
  };
  struct Case {
    std::string what;
    std::string file;
    std::string text;
    bool chat_blocked;
    bool embed_blocked;
  };
  const Case cases[] = {
      {"no records", "", "", false, false},
      {"a move of the chat model", txn + ".json", record("tinychat:v1", txn, 3), true, false},
      {"same model in another case", txn + ".json", record("TinyChat:V1", txn, 3), true, false},
      {"a damaged record", txn + ".json", "{ not json", true, true},
      {"a record of an older schema", txn + ".json", record("other:m", txn, 2), true, true},
      {"a record of a newer schema", txn + ".json", record("other:m", txn, 4), true, true},
      {"body and file name differ", txn + ".json", record("other:m", std::string(32, 'b'), 3), true, true},
      {"a record with an unusable model id", txn + ".json", record("a/b", txn, 3), true, true},
      {"a move of another model", txn + ".json", record("other:m", txn, 3), false, false},
      {"not a transaction file", "notes.json", "{ not json", false, false},
      {"not json", txn + ".txt", "{ not json", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(migrations);
    if (!c.file.empty()) write_file(migrations / c.file, c.text);
    EXPECT_EQ(dir.model_relocation_in_progress("tinychat:v1"), c.chat_blocked);
    EXPECT_EQ(dir.model_relocation_in_progress("tinyembed:v1"), c.embed_blocked);
    EXPECT_FALSE(dir.model_relocation_in_progress("/some/path/m.gguf"));  // paths are never moved
  }
}

TEST_F(ServeStoreDirectory, FrontierModelsAreNeverFetchedWithoutConsent) {
  LibraryModel big{"tinybig", "v1",  {},   models::Category::chat, {{testing::tiny_chat_model()}},
                   true,      false, false};
  big.min_mac_gb = 96;  // large enough to count as a frontier model
  install({chat, big});
  StoreModelDirectory dir;
  const auto frontier = dir.find_catalog_model("tinybig:v1");
  ASSERT_TRUE(frontier);
  EXPECT_EQ(dir.refuse_frontier_download(*frontier),
            "前沿模型「tinybig-v1」需要你确认风险后才能下载：请在终端里运行 `ardvex download tinybig-v1` "
            "手动确认；自动化/后台环境不会自动下载这类模型（或加 `-y`/`--yes` 跳过确认）。");
  EXPECT_EQ(dir.refuse_frontier_download(*dir.find_catalog_model("tinychat:v1")), std::nullopt);
}

}  // namespace
}  // namespace ardvex::resolution
